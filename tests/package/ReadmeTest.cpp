// The README's examples run as written after a build: `lumicarve` is on the PATH only once the
// package is installed, so outside the section on installing, an example calls the program
// the build made.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "ShellOutput.h"

TEST(Readme, ExamplesOutsideTheInstalledStationCallTheBuiltProgram) {
  std::istringstream lines(ReadAll(LUMICARVE_SOURCE_DIR "/README.md"));
  // An example line: in an indented block or a fenced one; a bare "lumicarve" starts it, or
  // follows an environment assignment.
  static const std::regex kBareCall(R"re(^(\s*|.*=\S*\s+)lumicarve\s)re");
  std::string section;
  bool fenced = false;
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    if (line.rfind("```", 0) == 0) {
      fenced = !fenced;
      continue;
    }
    if (!fenced && line.rfind("## ", 0) == 0) section = line;
    const bool example = fenced || line.rfind("    ", 0) == 0;
    if (!example || section == "## Installing on a station PC") continue;
    // A synopsis names the command as a user of the package types it.
    if (line.find('[') != std::string::npos || line.find("FILE") != std::string::npos) continue;
    EXPECT_FALSE(std::regex_search(line, kBareCall)) << "README.md:" << number << ": " << line;
  }
}
