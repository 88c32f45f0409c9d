// Every FAIL text docs/operator.md explains is one the operator can meet: the string table's
// text for its code, and a code the product's sources report. The steps its daily use names
// are the ones a burn shows.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ShellOutput.h"
#include "base/StatusTable.h"

namespace {

const std::filesystem::path kSource = LUMICARVE_SOURCE_DIR;

struct CDocRow {
  std::string text;
  uint32_t code;
  int line;
};

// The rows of the FAIL table: | "Detect Device Fail!" | 41511 | ... |
std::vector<CDocRow> FailRows(const std::string& doc) {
  // A row counts only when it starts the line with a quoted text and a plain decimal code in its
  // first two cells, so a heading or separator row gives nothing.
  static const std::regex kRow(R"re(^\| "([^"]+)" \| ([0-9]+) \|)re");
  std::vector<CDocRow> rows;
  std::istringstream in(doc);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    // Lines are counted before the match, skipped ones too, so the number is the line's place in
    // the document as an editor shows it.
    ++number;
    std::smatch m;
    if (std::regex_search(line, m, kRow))
      rows.push_back({m[1], uint32_t(std::stoul(m[2].str())), number});
  }
  return rows;
}

// The constant of each code, as base/StatusCodes.h names it.
std::map<uint32_t, std::string> CodeNames() {
  // An entry is seen only in the form of a k name, a decimal value and a comma. If two names share
  // a value, the later one stays in the map.
  static const std::regex kEntry(R"re((k\w+) = ([0-9]+),)re");
  std::map<uint32_t, std::string> names;
  const std::string header = ReadAll(kSource / "base/StatusCodes.h");
  for (std::sregex_iterator it(header.begin(), header.end(), kEntry), end; it != end; ++it)
    names[uint32_t(std::stoul((*it)[2].str()))] = (*it)[1];
  return names;
}

// True when the word stands alone, with no letter, digit or underscore at either end: 41511 is not
// found in 141511. After such a hit the search goes on one character further, as a later one may
// still stand alone.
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
      // The header names every code that CodeNames finds, so with it among the sources each code
      // would count as reported.
      if (p.filename() == "StatusCodes.h" || p.stem() == "StatusTable") continue;
      texts.push_back(ReadAll(p));
    }
  }
  return texts;
}

}  // namespace

TEST(OperatorDoc, EachFailTextIsOneTheToolReports) {
  const std::vector<CDocRow> rows = FailRows(ReadAll(kSource / "docs/operator.md"));
  // Without a row the loop below would check nothing and the test would pass.
  ASSERT_FALSE(rows.empty()) << "docs/operator.md has no FAIL table";
  const std::map<uint32_t, std::string> names = CodeNames();
  const std::vector<std::string> sources = ProductSources();
  std::map<uint32_t, int> seen;
  for (const CDocRow& row : rows) {
    SCOPED_TRACE("docs/operator.md:" + std::to_string(row.line) + " \"" + row.text + "\"");
    const char* text = StatusText(row.code);
    // This must end the test, because the next line compares a string with the pointer, which may
    // not be null.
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
  // The map yields its codes in ascending order without repeats, so the table has to list its
  // codes in that order too.
  EXPECT_EQ(named, AllStatusCodes());
}

// The captions step 4 of the daily use quotes, against what the status line showed during
// real burns of each storage kind on the simulated station (from "Begin to Download" to the
// result).
TEST(OperatorDoc, TheStepsOfADailyBurnAreTheOnesABurnShows) {
  const std::string doc = ReadAll(kSource / "docs/operator.md");
  // The newline ties each mark to the start of a line. Step 4 runs up to step 5, and if step 4 is
  // absent both searches give npos for the assertions to report.
  const size_t from = doc.find("\n4. Press \"Start\".");
  const size_t to = doc.find("\n5. ", from);
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  std::set<std::string> documented;
  static const std::regex kQuoted(R"re("([^"]+)")re");
  const std::string step = doc.substr(from, to - from);
  // "Start" is the button to press, not a caption. Sets are compared, so the order and repetition
  // of captions do not matter.
  for (std::sregex_iterator it(step.begin(), step.end(), kQuoted), end; it != end; ++it)
    if ((*it)[1] != "Start") documented.insert((*it)[1]);

  struct Kind {
    const char* controller;
    const char* storage;
  };
  std::set<std::string> shown;
  for (const Kind& kind : {Kind{"VTX7372", "flash"}, Kind{"VTX7372", "eeprom16"},
                           Kind{"VTX7357", "eeprom8"}, Kind{"VTX7357", "mtp"}}) {
    SCOPED_TRACE(kind.storage);
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/lc_operator_doc_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    // The unnamed stream closes at the end of the statement, so the file is complete before a
    // program reads it.
    std::ofstream(dir / "config.ini")
        << "[Lumicarve Simulator]\r\nCameras=" << kind.controller << ":" << kind.storage << "\r\n";
    std::ofstream(dir / "serial number.txt") << "LC-*****\r\nLC-00001\r\n";
    Output("'" LUMICARVE_PATH "' sample-image --ic " + std::string(kind.controller) +
           " --storage " + kind.storage + " --out '" + (dir / "s.vxf").string() + "'");
    const std::string out = Output("'" QUILLMARK_DEMO_PATH "' burn '" + dir.string() + "' 2>&1");
    std::filesystem::remove_all(dir);
    EXPECT_NE(out.find("Result: PASS"), std::string::npos) << out;
    // If the burn never got this far, find gives npos, and min turns that into the length: substr
    // then returns an empty text instead of throwing.
    std::istringstream lines(out.substr(std::min(out.find("  Begin to Download"), out.size())));
    // The first line with a bracket ends the captions. Before it, a line indented by two spaces is
    // a caption, stored without the indent.
    for (std::string line; std::getline(lines, line) && line.find('[') == std::string::npos;)
      if (line.rfind("  ", 0) == 0) shown.insert(line.substr(2));
  }
  // The captions of all four burns are joined, so a documented caption needs to appear in just one
  // of them, while an undocumented one fails in any.
  EXPECT_EQ(documented, shown);
}
