// The unit database wired into the burners on a simulated station: two dialogs at once, a
// burner killed after its tag write, a serial file set back by hand.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "E2eStation.h"
#include "sim/controller/SimController.h"
#include "sim/station/SimStation.h"
#include "tests/tools/ShellRun.h"
#include "units/SqliteUnitStore.h"

namespace {

constexpr uint8_t kRequestRestart = 0x22;

// Two cameras of the same controller: camera N at 1-1.N.
void PrepareTwoCameras(CE2eStation& station) {
  std::string error;
  station.Prepare("VTX7368/7372, VTX7368/7372", MakeSampleImage("VTX7372", error));
}

// The state the unit database has for serial.
SerialState StateOf(const CE2eStation& station, const std::string& serial) {
  CUnitAnswer answer;
  std::unique_ptr<IUnitStore> store = OpenStationUnitStore(station.Dir(), answer);
  EXPECT_TRUE(store) << answer.message;
  return store ? store->Presented(serial).state : SerialState::kNone;
}

// A burner process that burns the camera at `location` and is killed (SIGKILL) when the
// restart on the new code is requested: its tag write has gone out and reached the camera.
void BurnKilledAfterTheTagWrite(CE2eStation& station, const std::string& location) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CBurnRequest request;
    request.camera = location;
    request.beforeBurn = [](CSimStation& sim) {
      for (size_t i = 0; i < sim.CameraCount(); ++i) {
        CSimFault kill;
        kill.match = [](const CSimTransfer& transfer) {
          if (transfer.IsVendorRequest() && transfer.bRequest == kRequestRestart)
            ::kill(::getpid(), SIGKILL);
          return false;
        };
        sim.Camera(i).InjectFault(kill);
      }
    };
    station.Burn(request);
    _exit(0);  // not killed: the test below says so
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
}

TEST(UnitWiringTest, TwoDialogBurnersAtOnceGiveTwoDifferentSerials) {
  CE2eStation station;
  PrepareTwoCameras(station);
  // Both dialogs burn at the same time, each the camera its operator chose.
  FILE* first = StartShell("'" QUILLMARK_DEMO_PATH "' burn '" + station.Dir() + "' 1-1.1");
  FILE* second = StartShell("'" QUILLMARK_DEMO_PATH "' burn '" + station.Dir() + "' 1-1.2");
  ASSERT_TRUE(first && second);
  const CShellRun a = FinishShell(first);
  const CShellRun b = FinishShell(second);
  ASSERT_EQ(a.status, 0) << a.output;
  ASSERT_EQ(b.status, 0) << b.output;
  auto serialOf = [](const std::string& output) {
    const size_t at = output.find("current serial number ");
    return at == std::string::npos ? std::string() : output.substr(at + 22, 8);
  };
  const std::string serialA = serialOf(a.output), serialB = serialOf(b.output);
  EXPECT_NE(serialA, serialB) << a.output << b.output;
  const std::vector<std::string> both = {std::min(serialA, serialB), std::max(serialA, serialB)};
  EXPECT_EQ(both, (std::vector<std::string>{"LC-00041", "LC-00042"}));
  EXPECT_EQ(station.Read("serial number.txt"), "LC-*****\r\nLC-00043\r\n");
}

// Killed after its tag write, the burn leaves the unit booting with LC-00041: burned again,
// the unit is given the same serial, and the operator is told.
TEST(UnitWiringTest, AKillAfterTheTagWriteThenTheSameUnitGivesItTheSameSerial) {
  CE2eStation station;
  PrepareTwoCameras(station);
  BurnKilledAfterTheTagWrite(station, "1-1.1");
  EXPECT_EQ(StateOf(station, "LC-00041"), SerialState::kInDoubt);

  CBurnRequest same;
  same.camera = "1-1.1";
  const CBurnResult result = station.Burn(same);
  EXPECT_TRUE(result.pass) << station.output;
  EXPECT_NE(station.output.find("current SN LC-00041"), std::string::npos) << station.output;
  EXPECT_NE(station.output.find("left in doubt by an earlier burn: it gets the same serial again"),
            std::string::npos)
      << station.output;
  EXPECT_EQ(result.serial, "LC-00041");
  EXPECT_EQ(StateOf(station, "LC-00041"), SerialState::kPassed);
  EXPECT_EQ(station.Read("serial number.txt"), "LC-*****\r\nLC-00042\r\n");
}

// Another unit never gets the serial in doubt; lumicarve serial status lists it.
TEST(UnitWiringTest, AKillAfterTheTagWriteThenAnotherUnitNeverGetsTheSerialInDoubt) {
  CE2eStation station;
  PrepareTwoCameras(station);
  BurnKilledAfterTheTagWrite(station, "1-1.1");

  CBurnRequest other;
  other.camera = "1";  // the number lumicarve list shows
  const CBurnResult result = station.Burn(other);
  EXPECT_TRUE(result.pass) << station.output;
  EXPECT_EQ(result.serial, "LC-00042");
  EXPECT_EQ(result.currentSerialNumber, "LC-00042");
  const CShellRun status =
      RunShell("'" LUMICARVE_TOOL "' serial status --station '" + station.Dir() + "'");
  EXPECT_EQ(status.status, 0) << status.output;
  EXPECT_NE(status.output.find("In doubt:          1\n  LC-00041  camera 1-1.1  died"),
            std::string::npos)
      << status.output;
}

// "serial number.txt" set back by hand: at or above the mark the used serials are skipped,
// below it the Start is refused and names the line engineer's command.
TEST(UnitWiringTest, ASerialFileEditedBackToUsedNumbersNeverReissuesOne) {
  CE2eStation station;
  PrepareTwoCameras(station);
  for (const char* camera : {"1-1.1", "1-1.2"}) {
    CBurnRequest request;
    request.camera = camera;
    ASSERT_TRUE(station.Burn(request).pass) << station.output;
  }
  // A new unit at the first port.
  std::filesystem::remove(station.Path("sim/camera-1.bin"));
  station.Write("serial number.txt", "LC-*****\r\nLC-00041\r\n");
  CBurnRequest first;
  first.camera = "1-1.1";
  const CBurnResult again = station.Burn(first);
  EXPECT_TRUE(again.pass) << station.output;
  EXPECT_EQ(again.serial, "LC-00043");
  EXPECT_NE(station.output.find("Skipped LC-00041 to LC-00042 (2) passed"), std::string::npos)
      << station.output;

  std::filesystem::remove(station.Path("sim/camera-1.bin"));
  station.Write("serial number.txt", "LC-*****\r\nLC-00040\r\n");
  const CBurnResult below = station.Burn(first);
  EXPECT_FALSE(below.pass);
  EXPECT_NE(below.statusText.find("lumicarve serial set-floor LC-00040"), std::string::npos)
      << below.statusText;
  EXPECT_EQ(station.output.find("Begin to Download"), std::string::npos) << station.output;
  EXPECT_EQ(station.Read("serial number.txt"), "LC-*****\r\nLC-00040\r\n");
}

// A serial that cannot be recorded as used keeps the tag from being written: the camera is
// left without valid code and the burn FAILs.
TEST(UnitWiringTest, ATagWriteWhoseSerialCannotBeRecordedIsNotSent) {
  CE2eStation station;
  PrepareTwoCameras(station);
  CBurnRequest request;
  request.camera = "1-1.1";
  request.beforeBurn = [&](CSimStation&) {
    // The record is no longer the running burn's, so the tag write cannot be recorded.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(station.Path("units.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "UPDATE burns SET result = 'FAIL'", nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(sqlite3_changes(db), 1);
    sqlite3_close(db);
  };
  bool tagValid = true;
  request.afterBurn = [&](CSimStation& sim) { tagValid = sim.Camera(0).StoredCodeIsValid(); };
  const CBurnResult result = station.Burn(request);
  EXPECT_FALSE(result.pass);
  EXPECT_EQ(result.code, uint32_t{kWriteTagFail}) << station.output;
  EXPECT_NE(station.output.find("the tag is not written"), std::string::npos) << station.output;
  EXPECT_FALSE(tagValid);
}

}  // namespace
