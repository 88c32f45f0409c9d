// The lumicarve command line: what goes to which stream, and the exit status, in a table.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>

#include "tests/tools/ToolRun.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a scratch directory and removes it afterwards. A constructor cannot use ASSERT
// macros, so a failed mkdtemp leaves m_dir empty and SetUp reports it before the test body runs.
class CommandLine : public testing::Test {
 protected:
  CommandLine() {
    std::string pattern = (fs::temp_directory_path() / "lc_cli_XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so it needs a mutable string. m_dir is
    // set after success alone, which keeps it a reliable sign that the directory exists.
    if (::mkdtemp(pattern.data())) m_dir = pattern;
  }
  void SetUp() override { ASSERT_FALSE(m_dir.empty()) << "mkdtemp failed"; }
  ~CommandLine() override {
    // The destructor also runs when SetUp has failed, and then there is nothing to remove.
    if (!m_dir.empty()) fs::remove_all(m_dir);
  }
  fs::path m_dir;
};

// One command line and its expected result. A non-empty text may stand anywhere in its stream, so
// a row pins down the part that matters and not the full wording.
struct CLineCase {
  const char* arguments;
  int status;
  const char* out;  // what standard output holds ("" for nothing at all)
  const char* err;  // what standard error holds ("" for nothing at all)
};

TEST_F(CommandLine, EachCommandLineGoesToItsStreamWithItsExitStatus) {
  // Every row names one stream that must hold text and leaves the other empty, so a message sent
  // to the wrong stream fails twice.
  const CLineCase cases[] = {
      // Help and version: standard output, exit 0.
      {"--help", 0, "Usage: lumicarve [OPTIONS] [SUBCOMMAND]", ""},
      {"help", 0, "Subcommands:", ""},
      {"--version", 0, "lumicarve 2.65.0\n", ""},
      {"help burn", 0, "--keep-serial", ""},
      {"burn --help", 0, "--camera INDEX|LOCATION", ""},
      {"help image insert-sn", 0, "--sn-address N", ""},
      {"serial release --help", 0, "--yes", ""},
      {"units -h", 0, "--format table|csv|json", ""},
      // Usage errors: standard error, exit 2.
      {"", 2, "", "Usage: lumicarve"},
      {"bogus", 2, "", "lumicarve: The following argument was not expected: bogus"},
      {"help bogus", 2, "", "lumicarve help: \"lumicarve\" has no subcommand \"bogus\""},
      {"sample-image --ic VTX7372 --storage otp --out x.vxf", 2, "",
       "lumicarve sample-image: --storage: otp not in {flash,eeprom8,eeprom16,mtp}"},
      {"sample-image --out x.vxf", 2, "", "--ic is required"},
      {"burn --station", 2, "", "lumicarve burn: --station: 1 required DIR missing\n"},
      {"burn extra", 2, "", "not expected: extra"},
      {"list --bogus", 2, "", "lumicarve list: "},
      {"catalogue extra", 2, "", "lumicarve catalogue: "},
      {"units --since yesterday", 2, "", "\"yesterday\" is not a UTC time"},
      {"units --format xml", 2, "", "xml not in {table,csv,json}"},
      {"serial", 2, "", "lumicarve serial: A subcommand is required"},
      {"serial release", 2, "", "lumicarve serial release: SERIAL is required"},
      {"image info", 2, "", "lumicarve image info: IMAGE is required"},
      {"serial set-range LC-*****", 2, "", "lumicarve serial set-range: FIRST is required"},
      {"units migrate", 2, "", "lumicarve units migrate: --to is required"},
      {"units migrate --to mysql://lc@db/line", 2, "", "given as postgresql://user@host/dbname"},
      {"units migrate --to postgresql://lc:s3cret@db/line", 2, "", "holds a password"},
      // Failures of a well-formed command line: standard error, exit 1.
      {"image info missing.vxf", 1, "", "Load File Data Fail! missing.vxf: No such file"},
      {"units --station nowhere", 1, "", "lumicarve units: the station directory"},
  };
  for (const CLineCase& c : cases) {
    SCOPED_TRACE(c.arguments);
    const CToolRun run = RunLumicarve(m_dir, c.arguments);
    // Both streams are printed on a mismatch, since the reason for a wrong status may be in
    // either.
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    for (const auto& [stream, wanted] : {std::pair{&run.out, c.out}, std::pair{&run.err, c.err}}) {
      // An empty expectation is strict: any stray output fails. A plain find of "" would match
      // every stream and prove nothing.
      if (*wanted == '\0') {
        EXPECT_EQ(*stream, "");
      } else {
        EXPECT_NE(stream->find(wanted), std::string::npos) << *stream;
      }
    }
    // A password is never repeated.
    EXPECT_EQ(run.err.find("s3cret"), std::string::npos) << run.err;
    // A missing value or a wrong word is said once, then where the help is.
    if (c.status == 2 && run.err.rfind("lumicarve", 0) == 0) {
      // Two newlines mean one line of error and one line of help hint. The check applies where the
      // error output begins with the program's name, because rfind with position 0 matches at the
      // start alone; a usage text that begins otherwise may be longer.
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
      // The newline in the pattern requires the hint to start a line of its own.
      EXPECT_NE(run.err.find("\nRun \"lumicarve help"), std::string::npos) << run.err;
    }
  }
}

TEST_F(CommandLine, EveryHelpTextFitsInEightyColumns) {
  // The empty entry asks for the top-level help; the others name a subcommand or a nested pair
  // such as "image info".
  for (const char* command :
       {"", "burn", "catalogue", "image", "image info", "image insert-sn", "list", "sample-image",
        "serial", "serial status", "serial release", "serial set-floor", "units", "help"}) {
    SCOPED_TRACE(command);
    const CToolRun run = RunLumicarve(m_dir, std::string("help ") + command);
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    int count = 0;
    // getline removes the newline, so 80 characters of text still pass. size() counts bytes, so a
    // character outside ASCII would count more than once.
    for (std::string line; std::getline(lines, line); ++count) EXPECT_LE(line.size(), 80u) << line;
    // Without this, a help text that came out empty would pass, as the loop would have no line to
    // check.
    EXPECT_GT(count, 3);
  }
}

}  // namespace
