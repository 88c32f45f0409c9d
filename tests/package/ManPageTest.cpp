// The manual pages the package installs: groff reads them without a warning, and the page of
// lumicarve describes every subcommand the program offers.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ShellOutput.h"

namespace {

const std::string kPages = LUMICARVE_SOURCE_DIR "/packaging/";

}  // namespace

TEST(ManPage, GroffReadsEachPageWithoutAWarning) {
  if (Output("command -v groff").empty()) GTEST_SKIP() << "no groff on this machine";
  for (const char* page : {"lumicarve.1", "quillmark.1"}) {
    EXPECT_EQ(Output("groff -man -ww -z -Tutf8 '" + kPages + page + "' 2>&1"), "") << page;
  }
}

TEST(ManPage, DescribesEverySubcommandOfLumicarve) {
  const std::string help = Output("'" LUMICARVE_PATH "' help");
  const std::string page = ReadAll(kPages + "lumicarve.1");
  ASSERT_NE(help.find("Subcommands:"), std::string::npos) << help;
  static const std::regex kLine(R"re(^  (\S+))re");
  std::istringstream lines(help.substr(help.find("Subcommands:")));
  int subcommands = 0;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, kLine) || m[1] == "help") continue;
    ++subcommands;
    // The entry's tag line starts with the name in bold; roff writes its hyphens as "\-".
    std::string name;
    for (char c : m[1].str()) name += c == '-' ? std::string(R"re(\\?-)re") : std::string(1, c);
    const std::regex entry(R"re(\n(\.(B|BR|BI) "?|\\fB))re" + name + R"re(([ "\n]|\\f))re");
    EXPECT_TRUE(std::regex_search(page, entry)) << "lumicarve.1 lacks \"" << m[1] << "\"";
  }
  EXPECT_GT(subcommands, 0) << help;
}
