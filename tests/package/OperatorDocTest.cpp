// Every FAIL text docs/operator.md explains is one the operator can meet: the string table's
// text for its code, and a code the product's sources report.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/StatusTable.h"

namespace {

const std::filesystem::path kSource = LUMICARVE_SOURCE_DIR;

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct CDocRow {
  std::string text;
  uint32_t code;
  int line;
};

// The rows of the FAIL table: | "Detect Device Fail!" | 41511 | ... |
std::vector<CDocRow> FailRows(const std::string& doc) {
  static const std::regex kRow(R"re(^\| "([^"]+)" \| ([0-9]+) \|)re");
  std::vector<CDocRow> rows;
  std::istringstream in(doc);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    std::smatch m;
    if (std::regex_search(line, m, kRow))
      rows.push_back({m[1], uint32_t(std::stoul(m[2].str())), number});
  }
  return rows;
}

// The constant of each code, as base/StatusCodes.h names it.
std::map<uint32_t, std::string> CodeNames() {
  static const std::regex kEntry(R"re((k\w+) = ([0-9]+),)re");
  std::map<uint32_t, std::string> names;
  const std::string header = ReadAll(kSource / "base/StatusCodes.h");
  for (std::sregex_iterator it(header.begin(), header.end(), kEntry), end; it != end; ++it)
    names[uint32_t(std::stoul((*it)[2].str()))] = (*it)[1];
  return names;
}

bool HasWord(const std::string& text, const std::string& word) {
  auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const size_t end = at + word.size();
    if ((at == 0 || !isWordChar(text[at - 1])) && (end == text.size() || !isWordChar(text[end])))
      return true;
  }
  return false;
}

// The product's sources, without the string table itself.
std::vector<std::string> ProductSources() {
  std::vector<std::string> texts;
  for (const char* dir : {"app", "device", "memory", "image", "transport", "tools", "base"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kSource / dir)) {
      const std::filesystem::path& p = entry.path();
      if (!entry.is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".h")) continue;
      if (p.filename() == "StatusCodes.h" || p.stem() == "StatusTable") continue;
      texts.push_back(ReadAll(p));
    }
  }
  return texts;
}

}  // namespace

TEST(OperatorDoc, EachFailTextIsOneTheToolReports) {
  const std::vector<CDocRow> rows = FailRows(ReadAll(kSource / "docs/operator.md"));
  ASSERT_FALSE(rows.empty()) << "docs/operator.md has no FAIL table";
  const std::map<uint32_t, std::string> names = CodeNames();
  const std::vector<std::string> sources = ProductSources();
  std::map<uint32_t, int> seen;
  for (const CDocRow& row : rows) {
    SCOPED_TRACE("docs/operator.md:" + std::to_string(row.line) + " \"" + row.text + "\"");
    const char* text = StatusText(row.code);
    ASSERT_NE(text, nullptr) << row.code << " is not in the string table";
    EXPECT_EQ(row.text, text);
    EXPECT_TRUE(seen.emplace(row.code, row.line).second) << "explained twice";
    ASSERT_TRUE(names.count(row.code));
    bool reported = false;
    for (const std::string& source : sources)
      reported = reported || HasWord(source, names.at(row.code)) ||
                 HasWord(source, std::to_string(row.code));
    EXPECT_TRUE(reported) << "no source reports " << names.at(row.code);
  }
}

TEST(OperatorDoc, StringTableAndHeaderAgree) {
  const std::map<uint32_t, std::string> names = CodeNames();
  std::vector<uint32_t> named;
  for (const auto& [code, name] : names) named.push_back(code);
  EXPECT_EQ(named, AllStatusCodes());
}
