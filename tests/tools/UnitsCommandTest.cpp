// lumicarve units and lumicarve serial on a station whose unit database holds burns.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/tools/ToolRun.h"
#include "tests/units/PostgresServer.h"
#include "units/SqliteUnitStore.h"
#include "units/UnitBurn.h"

namespace fs = std::filesystem;

namespace {

// Records burns directly in a station's unit store, then runs the lumicarve units and serial
// commands on the same directory and checks what they print and what they leave in the serial
// number file. Burn opens the store when first needed and sends one burn through it; Run starts
// the program with this station; FileOffers reads back the serial that the next burn would get.
// The record and the serial number file are thus shared between the test process and the program,
// and the expected serials follow from the number of burns made before.
class UnitsTool : public testing::Test {
 protected:
  UnitsTool() {
    std::string pattern = (fs::temp_directory_path() / "lc_units_tool_XXXXXX").string();
    if (::mkdtemp(pattern.data())) m_dir = pattern;
    // Line one is the template, line two the next serial, so the first burn of a test takes
    // LC-00041 and the second LC-00042. Binary mode writes the CR LF line ends as they stand.
    std::ofstream(m_dir / "serial number.txt", std::ios::binary) << "LC-*****\r\nLC-00041\r\n";
  }
  void SetUp() override { ASSERT_FALSE(m_dir.empty()) << "mkdtemp failed"; }
  ~UnitsTool() override {
    // The store works on this directory, so it is closed before the directory is deleted.
    m_store.reset();
    if (!m_dir.empty()) fs::remove_all(m_dir);
  }

  // A burn of the camera at location: PASS, or FAIL after its tag write (the serial in doubt).
  void Burn(const std::string& location, bool pass) {
    // The store is opened by the first burn and kept for later ones. A failed assertion here
    // leaves only Burn, not the test that called it.
    if (!m_store) {
      CUnitAnswer answer;
      m_store = OpenStationUnitStore(m_dir.string(), answer);
      ASSERT_TRUE(m_store) << answer.message;
    }
    BurnInto(*m_store, m_dir.string(), location, pass);
  }
  // Takes the store and directory as arguments so that the migration test can also burn on a
  // second station. The calls keep the order of a real burn: Begin takes the serial, TagSent marks
  // the tag write, End gives the result. An End without a pass after TagSent leaves the serial in
  // doubt, as the camera may already carry it.
  static void BurnInto(IUnitStore& store, const std::string& dir, const std::string& location,
                       bool pass) {
    CUnitBurn burn(store, dir);
    CBurnStart start;
    start.location = location;
    start.controller = "VTX7372";
    start.storageKind = "SPI flash";
    start.imageName = "fw.vxf";
    ASSERT_TRUE(burn.Begin(start).Ok());
    ASSERT_TRUE(burn.TagSent().Ok());
    CBurnEnd end;
    end.pass = pass;
    end.statusCode = pass ? 41755 : 41512;
    ASSERT_TRUE(burn.End(end).Ok());
  }
  // Adds --station itself, so a test that needs another station has to call RunLumicarve directly.
  CToolRun Run(const std::string& arguments, const std::string& input = "") {
    return RunLumicarve(m_dir, arguments + " --station '" + m_dir.string() + "'", input);
  }
  // Returns the second line of the file. getline stops at the line feed and leaves the carriage
  // return on the text, so it is taken off before serials are compared.
  std::string FileOffers() {
    std::ifstream in(m_dir / "serial number.txt", std::ios::binary);
    std::string templ, serial;
    std::getline(in, templ);
    std::getline(in, serial);
    if (!serial.empty() && serial.back() == '\r') serial.pop_back();
    return serial;
  }

  fs::path m_dir;
  std::unique_ptr<IUnitStore> m_store;
};

TEST_F(UnitsTool, ListsTheRecordAsTableCsvAndJson) {
  Burn("1-1", true);
  Burn("1-2", false);
  const CToolRun table = Run("units");
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.out.rfind("id  start_utc", 0), 0u) << table.out;
  EXPECT_NE(table.out.find("LC-00041  passed"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("LC-00042  in doubt"), std::string::npos) << table.out;

  const CToolRun csv = Run("units --format csv");
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out.rfind("id,serial,serial_state,result,status_code,", 0), 0u) << csv.out;
  // Three line ends: the column header and one row for each of the two burns.
  EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 3) << csv.out;

  const CToolRun json = Run("units --format json --since 2000-01-01");
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out.front(), '[');
  EXPECT_NE(json.out.find("\"serial\": \"LC-00042\""), std::string::npos) << json.out;

  // No burn can start after this date, so the header alone is left, with one line end. The bound
  // here has a time as well as a date.
  const CToolRun none = Run("units --format csv --since 2999-01-01T00:00Z");
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(std::count(none.out.begin(), none.out.end(), '\n'), 1) << none.out;
}

// A serial in doubt is released only when the line engineer confirms, and the record says who.
TEST_F(UnitsTool, ReleaseAsksFirstAndRecordsWho) {
  Burn("1-1", true);
  Burn("1-2", false);
  // Two burns have used LC-00041 and LC-00042, so the file has moved on to LC-00043.
  const CToolRun status = Run("serial status");
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find("File offers:       LC-00043"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("In doubt:          1\n  LC-00042  camera 1-2"), std::string::npos)
      << status.out;

  // The --yes option answers the question but does not lift the check of the serial's state: a
  // serial that passed is refused.
  const CToolRun passed = Run("serial release LC-00041 --yes");
  EXPECT_EQ(passed.status, 1);
  EXPECT_NE(passed.err.find("LC-00041 is not in doubt (passed: a unit carries it)"),
            std::string::npos)
      << passed.err;

  // The answer comes from standard input, and the question is looked for on the error stream,
  // where it stays out of the command's normal output.
  const CToolRun no = Run("serial release LC-00042", "no\n");
  EXPECT_EQ(no.status, 1);
  EXPECT_NE(no.err.find("Release serial LC-00042 from doubt?"), std::string::npos) << no.err;
  EXPECT_NE(no.err.find("not confirmed; nothing is changed"), std::string::npos) << no.err;
  EXPECT_EQ(FileOffers(), "LC-00043");

  const CToolRun yes = Run("serial release LC-00042", "yes\n");
  ASSERT_EQ(yes.status, 0) << yes.err;
  EXPECT_NE(yes.out.find("Serial LC-00042 is released from doubt"), std::string::npos) << yes.out;
  // The released serial is on offer again, so the file goes back from LC-00043 to LC-00042.
  EXPECT_EQ(FileOffers(), "LC-00042");
  const CToolRun csv = Run("units --format csv");
  // The line feed ties the match to the start of a row, so that 2 is the record's first column and
  // not the end of some other value.
  const size_t row = csv.out.find("\n2,LC-00042,");
  ASSERT_NE(row, std::string::npos) << csv.out;
  // The row begins one past the line feed that was found and ends before the next one, hence the
  // length of end - row - 1.
  const std::string line = csv.out.substr(row + 1, csv.out.find('\n', row + 1) - row - 1);
  // released_by and released_utc close the row: the login name, then the time.
  const size_t time = line.rfind(',');
  // The search starts before the last comma and so finds the one in front of the name. Two commas
  // side by side would be 1 apart, so a distance above 1 means the name is not empty.
  const size_t who = line.rfind(',', time - 1);
  EXPECT_GT(time - who, 1u) << line;
  EXPECT_EQ(line.substr(time + 1, 2), "20") << line;
}

TEST_F(UnitsTool, SetFloorTakesTheFileBelowTheMark) {
  Burn("1-1", true);
  // After one burn the file offers LC-00042; the floor may lie below that, and the file follows it
  // down to LC-00030.
  const CToolRun set = Run("serial set-floor LC-00030 --yes");
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_NE(set.out.find("The floor is LC-00030"), std::string::npos) << set.out;
  EXPECT_EQ(FileOffers(), "LC-00030");
  // A bare number is not completed from the template: the serial has to be given in full.
  const CToolRun wrong = Run("serial set-floor 30 --yes");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.err.find("30 is not laid out like the template LC-*****"), std::string::npos)
      << wrong.err;
}

TEST_F(UnitsTool, SetRangeAsksThenPutsTheTemplateInForce) {
  Burn("1-1", true);
  const CToolRun no = Run("serial set-range LN-**** LN-0100", "no\n");
  EXPECT_EQ(no.status, 1);
  EXPECT_NE(no.err.find("Put the template LN-**** in force, from LN-0100?"), std::string::npos)
      << no.err;
  EXPECT_NE(no.err.find("not confirmed; nothing is changed"), std::string::npos) << no.err;
  // A refused question leaves the old template's next serial on offer.
  EXPECT_EQ(FileOffers(), "LC-00042");

  // The first serial must fit the new template, not the one in force: LC-00100 does not fit
  // LN-****, and --yes does not help.
  const CToolRun wrong = Run("serial set-range LN-**** LC-00100 --yes");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(FileOffers(), "LC-00042");

  const CToolRun yes = Run("serial set-range LN-**** LN-0100 --yes");
  ASSERT_EQ(yes.status, 0) << yes.err;
  EXPECT_NE(yes.out.find("The template is LN-****, from LN-0100 (recorded as done by "),
            std::string::npos)
      << yes.out;
  std::ifstream in(m_dir / "serial number.txt", std::ios::binary);
  // The extra parentheses around the first iterator keep the compiler from reading this line as a
  // function declaration.
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Nine characters are the seven of LN-**** and the CR LF after them.
  EXPECT_EQ(file.substr(0, 9), "LN-****\r\n") << file;
  EXPECT_EQ(FileOffers(), "LN-0100");
}

TEST_F(UnitsTool, MigrateRefusesAStationThatIsNotThere) {
  // RunLumicarve is called directly because Run would add a second --station. The program runs
  // inside m_dir, so the relative name is looked up there, and the error is about the station, not
  // the database address.
  const CToolRun run =
      RunLumicarve(m_dir, "units migrate --to postgresql://lc@localhost/line --station nowhere");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("lumicarve units migrate: the station directory"), std::string::npos)
      << run.err;
}

TEST_F(UnitsTool, MigrateMovesTheStationAndNamesTheSerialsInBothHistories) {
  CPostgresServer server;
  LC_START_POSTGRES(server);
  const std::string url = server.LineUrl("line_tool");
  Burn("1-1", true);   // LC-00041
  Burn("1-2", false);  // LC-00042, in doubt
  // The test gives up its own hold on the station's store before another process moves the
  // records.
  m_store.reset();
  const CToolRun first = Run("units migrate --to '" + url + "'");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find(": records 2, events "), std::string::npos) << first.out;
  EXPECT_EQ(first.out.find("In both histories"), std::string::npos) << first.out;
  // A station can be moved once; doing it again is an error, not a second copy.
  const CToolRun again = Run("units migrate --to '" + url + "'");
  EXPECT_EQ(again.status, 1) << again.out;
  EXPECT_NE(again.err.find("lumicarve units migrate: "), std::string::npos);

  // A second station that passed LC-00041 too.
  std::string pattern = (fs::temp_directory_path() / "lc_units_other_XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(pattern.data()));
  const fs::path other = pattern;
  std::ofstream(other / "serial number.txt", std::ios::binary) << "LC-*****\r\nLC-00041\r\n";
  {
    // The inner block closes the second station's store before the program opens it.
    CUnitAnswer answer;
    std::unique_ptr<IUnitStore> store = OpenStationUnitStore(other.string(), answer);
    ASSERT_TRUE(store) << answer.message;
    BurnInto(*store, other.string(), "2-1", true);
  }
  const CToolRun second =
      RunLumicarve(m_dir, "units migrate --to '" + url + "' --station '" + other.string() + "'");
  // The directory is removed before the assertions, so a failed one does not leave it behind.
  fs::remove_all(other);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find(": records 1, events "), std::string::npos) << second.out;
  // Both stations passed LC-00041, so it is listed. LC-00042 was burned on the first station only
  // and must not appear.
  EXPECT_NE(second.out.find("In both histories (the line keeps its own state; check the units):\n"
                            "  LC-00041\n"),
            std::string::npos)
      << second.out;
}

}  // namespace
