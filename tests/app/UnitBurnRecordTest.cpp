// The unit database as the burners use it: one record per burn, the serial counted as used
// from the tag write on, the end recorded before anyone sees it.
#include "app/UnitBurnRecord.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "base/StatusCodes.h"
#include "base/StatusOutput.h"
#include "platform/Clock.h"
#include "sim/VirtualClock.h"
#include "tests/app/DialogHarness.h"
#include "tests/app/TempDirectory.h"

namespace {

CBurnStart Camera(const std::string& location, const std::string& presented = "") {
  CBurnStart start;
  start.location = location;
  start.presentedSerial = presented;
  start.controller = "VTX7372";
  start.storageKind = "SPI flash";
  start.imageName = "fw.vxf";
  return start;
}

class UnitBurnRecordTest : public ::testing::Test {
 protected:
  UnitBurnRecordTest() { StartAfresh(); }

  // The station as it starts: no unit database yet and the file offering LC-00041.
  void StartAfresh() {
    std::filesystem::remove(m_dir.Path("units.db"));
    std::filesystem::remove(m_dir.Path("units.db-wal"));
    std::filesystem::remove(m_dir.Path("units.db-shm"));
    m_dir.Write("serial number.txt", "LC-*****\r\nLC-00041\r\n");
  }

  std::string FileOffers() const {
    const std::string text = m_dir.Read("serial number.txt");
    const size_t first = text.find('\n') + 1;
    return text.substr(first, text.find('\r', first) - first);
  }
  // The end as the worker reports it; the message and code that go on.
  std::pair<uint32_t, uint64_t> End(CUnitBurnRecord& record, bool pass, uint32_t code) {
    uint32_t message = pass ? kMsgPass : kMsgFail;
    uint64_t wParam = code;
    record.Ended(message, wParam, {0x2E1A, 0x7372, 0x0101});
    return {message, wParam};
  }

  CTempDirectory m_dir;
  CRecordingMessageBox m_box;
};

TEST(PresentedSerialTest, IsTheStringThatSnAddressSelectsWithoutTheSnFunctionPrefix) {
  struct Case {
    int32_t snAddress, snFunction;
    const char* usbSerial;
    const char* presented;
  } cases[] = {
      {0, 0, "\x07LC-9", "LC-1"},  // the manufacturer string
      {0, 1, "\x07LC-9", "LC-1"},
      {1, 0, "\x07LC-9", "\x07LC-9"},  // without SN Function the 0x07
                                       // is part of it
      {1, 1, "\x07LC-9", "LC-9"},
      {1, 1, "LC-9", "LC-9"},
      {1, 1, "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PresentedSerial("LC-1", c.usbSerial, c.snAddress, c.snFunction), c.presented)
        << c.snAddress << " " << c.snFunction << " " << c.usbSerial;
}

// How far the burn got decides what the serial is afterwards, and what the next unit gets.
TEST_F(UnitBurnRecordTest, TheTagWriteAndTheEndDecideWhetherTheSerialIsUsed) {
  struct Case {
    const char* name;
    bool tagSent;
    bool tagInStorage;  // 1053
    bool pass;
    SerialState state;
    const char* nextGets;
  } cases[] = {
      {"PASS", true, true, true, SerialState::kPassed, "LC-00042"},
      {"FAIL before the tag write", false, false, false, SerialState::kReleased, "LC-00041"},
      {"FAIL after the tag write", true, true, false, SerialState::kInDoubt, "LC-00042"},
      {"FAIL with the tag shown absent", true, false, false, SerialState::kReleased, "LC-00041"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartAfresh();
    m_box.shown.clear();
    CUnitBurnRecord record(m_dir.Dir(), m_box);
    ASSERT_TRUE(record.Open());
    EXPECT_EQ(record.Begin(Camera("1-1")), "LC-00041");
    // A serial a burn holds is not offered.
    EXPECT_EQ(FileOffers(), "LC-00042");
    if (c.tagSent) {
      EXPECT_TRUE(record.TagWriteGoesOut());
    }
    if (c.tagInStorage) record.SerialUsed();
    const auto [message, code] =
        End(record, c.pass, c.pass ? uint32_t(kFirmwareUpdateSucceed) : uint32_t(kResetDeviceFail));
    EXPECT_EQ(message, c.pass ? kMsgPass : kMsgFail);
    EXPECT_FALSE(record.Running());
    EXPECT_EQ(record.LastSerialState(), c.state);
    EXPECT_EQ(FileOffers(), c.nextGets);
    // The operator is told of a serial in doubt.
    const bool told = !m_box.shown.empty() &&
                      m_box.shown.back().find("LC-00041 is in doubt") != std::string::npos;
    EXPECT_EQ(told, c.state == SerialState::kInDoubt);
    EXPECT_EQ(record.Begin(Camera("1-2")), c.nextGets);
  }
}

// Never a PASS without its record: a PASS whose end cannot be written is shown as FAIL.
TEST_F(UnitBurnRecordTest, APassThatCannotBeRecordedGoesOnAsFail) {
  CVirtualClock clock;
  CScopedClock scoped(clock);
  CUnitBurnRecord record(m_dir.Dir(), m_box);
  CUnitStoreOptions options;
  options.waitClock = &clock;  // the lock's bound passes at once
  record.SetStoreOptions(options);
  ASSERT_TRUE(record.Begin(Camera("1-1")));
  ASSERT_TRUE(record.TagWriteGoesOut());
  record.SerialUsed();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(m_dir.Path("units.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto [message, code] = End(record, true, kFirmwareUpdateSucceed);
  EXPECT_EQ(message, kMsgFail);
  EXPECT_EQ(code, kSaveSNFail);
  ASSERT_FALSE(m_box.shown.empty());
  EXPECT_EQ(m_box.shown.back().rfind("The PASS could not be recorded: ", 0), 0u)
      << m_box.shown.back();
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // The unit may carry the serial: the next Start finds the record and leaves it in doubt.
  EXPECT_EQ(record.Begin(Camera("1-2")), "LC-00042");
  EXPECT_EQ(record.Store()->Presented("LC-00041").state, SerialState::kInDoubt);
}

TEST_F(UnitBurnRecordTest, ATagWriteWithoutItsRecordIsRefused) {
  CUnitBurnRecord record(m_dir.Dir(), m_box);
  ASSERT_TRUE(record.Open());
  EXPECT_FALSE(record.TagWriteGoesOut());
  EXPECT_EQ(m_box.shown,
            std::vector<std::string>{"The burn has no record in the unit database: the tag is not "
                                     "written."});
}

// A burner that died in mid-burn (the note of a serial in use, before the unit database): the
// next Start settles its record first; no serial goes to two cameras.
TEST_F(UnitBurnRecordTest, ABurnerThatDiedIsSettledBeforeTheNextSerialIsTaken) {
  struct Case {
    const char* name;
    bool tagSent;
    const char* nextGets;
  } cases[] = {
      {"died after its tag write: the serial is in doubt", true, "LC-00042"},
      {"died before its tag write: the serial is free again", false, "LC-00041"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartAfresh();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      CRecordingMessageBox box;
      CUnitBurnRecord record(m_dir.Dir(), box);
      if (record.Begin(Camera("1-1")) != "LC-00041") _exit(3);
      if (c.tagSent && !record.TagWriteGoesOut()) _exit(4);
      _exit(0);  // no end: as a kill
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    m_box.shown.clear();
    CUnitBurnRecord record(m_dir.Dir(), m_box);
    EXPECT_EQ(record.Begin(Camera("1-2")), c.nextGets);
    ASSERT_FALSE(m_box.shown.empty());
    EXPECT_NE(m_box.shown.front().find("ended without a result"), std::string::npos)
        << m_box.shown.front();
  }
}

TEST_F(UnitBurnRecordTest, AReburnIsAskedAndKeepsTheUnitsSerialOrBurnsNothing) {
  CUnitBurnRecord record(m_dir.Dir(), m_box);
  ASSERT_EQ(record.Begin(Camera("1-1")), "LC-00041");
  ASSERT_TRUE(record.TagWriteGoesOut());
  record.SerialUsed();
  End(record, true, kFirmwareUpdateSucceed);

  std::vector<std::string> asked;
  auto answer = [&](bool keep) {
    return [&asked, keep](const std::string& text) {
      asked.push_back(text);
      return keep;
    };
  };
  EXPECT_EQ(record.Begin(Camera("1-1", "LC-00041"), answer(false)), std::nullopt);
  EXPECT_EQ(record.LastMessage(), "Re-burn cancelled: nothing is burned.");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].find("LC-00041"), std::string::npos);
  EXPECT_NE(asked[0].find("re-burn"), std::string::npos);
  EXPECT_FALSE(record.Running());

  // Without a question (lumicarve burn without --keep-serial) it is refused.
  m_box.shown.clear();
  EXPECT_EQ(record.Begin(Camera("1-1", "LC-00041")), std::nullopt);
  ASSERT_EQ(m_box.shown.size(), 1u);
  EXPECT_NE(m_box.shown[0].find("re-burn"), std::string::npos);

  EXPECT_EQ(record.Begin(Camera("1-1", "LC-00041"), answer(true)), "LC-00041");
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(FileOffers(), "LC-00042");
}

TEST_F(UnitBurnRecordTest, ADatabaseThatCannotBeOpenedBurnsNothingAndSaysWhatToDo) {
  std::filesystem::create_directory(m_dir.Path("units.db"));
  CUnitBurnRecord record(m_dir.Dir(), m_box);
  EXPECT_FALSE(record.Open());
  ASSERT_EQ(m_box.shown.size(), 1u);
  EXPECT_NE(m_box.shown[0].find(m_dir.Path("units.db")), std::string::npos) << m_box.shown[0];
  EXPECT_NE(m_box.shown[0].find("nothing is burned"), std::string::npos) << m_box.shown[0];
  EXPECT_EQ(record.Begin(Camera("1-1")), std::nullopt);
  EXPECT_EQ(m_box.shown.size(), 2u);
  EXPECT_EQ(FileOffers(), "LC-00041");
}

}  // namespace
