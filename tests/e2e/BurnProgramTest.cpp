// The lumicarve program itself burns one camera of a simulated station.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "E2eStation.h"
#include "tests/tools/ShellRun.h"
#include "units/SqliteUnitStore.h"

namespace {

using CRun = CShellRun;

CRun RunTool(const std::string& arguments, const std::string& environment = {}) {
  return RunShell(environment + "'" + LUMICARVE_TOOL + "' " + arguments);
}

TEST(BurnProgramTest, BurnsTheSelectedCameraAndPrintsPass) {
  std::string error;
  CE2eStation station;
  station.Prepare("VTX7368/7372, VTX7357", MakeSampleImage("VTX7372", error));
  const CRun run = RunTool("burn --station '" + station.Dir() + "'");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("\nFirmware update finished\n"), std::string::npos) << run.output;
  // Listed again, the camera presents the serial just burned.
  EXPECT_NE(run.output.find("\nCurrent SN LC-00041\nPASS\n"), std::string::npos) << run.output;
  EXPECT_EQ(station.Read("serial number.txt"), "LC-*****\r\nLC-00042\r\n");
}

TEST(BurnProgramTest, AFailExitsWithOneAndAWrongCommandLineWithTwo) {
  std::string error;
  CE2eStation station;
  // The image is for the other controller.
  station.Prepare("VTX7357", MakeSampleImage("VTX7372", error));
  const CRun fail = RunTool("burn --station '" + station.Dir() + "'");
  EXPECT_EQ(fail.status, 1) << fail.output;
  EXPECT_NE(fail.output.find("Firmware is not for the device!\nFAIL\n"), std::string::npos)
      << fail.output;
  EXPECT_EQ(RunTool("burn --station '" + station.Dir() + "' extra").status, 2);
  EXPECT_EQ(RunTool("burn --bogus").status, 2);
}

// A 7309 camera: the controller answers as the MIPI bridge, and "MIPI Camera" has it taken
// as the 7309 behind it, whose own flash gets the image as loaded.
TEST(BurnProgramTest, BurnsASevenThreeZeroNineBehindTheBridge) {
  std::string error;
  const std::vector<uint8_t> image = MakeSampleImage("VTX7309", error);
  ASSERT_FALSE(image.empty()) << error;
  CE2eStation station;
  station.Prepare("VTX7309", image);
  station.Write("config.ini",
                "[Lumicarve Config]\r\nLib Type=0\r\nMIPI Camera=1\r\n\r\n"
                "[Lumicarve Simulator]\r\nCameras=VTX7309\r\n");
  const CRun run = RunTool("burn --station '" + station.Dir() + "'");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("\nFirmware update finished\n"), std::string::npos) << run.output;
  EXPECT_TRUE(run.output.ends_with("\nPASS\n")) << run.output;
  // Still the 7309 when the burn starts: its image goes as loaded.
  EXPECT_NE(run.output.find("(not written: the image goes as loaded)"), std::string::npos)
      << run.output;
  EXPECT_EQ(station.Read("sim/camera-1-7309.bin").substr(0, image.size()),
            std::string(image.begin(), image.end()));
}

// A station set up with the program's own sample image, found through LUMICARVE_STATION.
TEST(BurnProgramTest, BurnsASampleImageInTheStationOfTheEnvironment) {
  CE2eStation station;
  station.Prepare("VTX7357:mtp", {});
  std::filesystem::remove(station.Path("fw.vxf"));
  const std::string out = station.Path("mtp.vxf");
  EXPECT_EQ(RunTool("sample-image --ic VTX9999 --out '" + out + "'").status, 1);
  EXPECT_EQ(RunTool("sample-image --ic VTX7372 --storage eeprom8 --out '" + out + "'").status, 1);
  EXPECT_FALSE(std::filesystem::exists(out));
  ASSERT_EQ(RunTool("sample-image --ic VTX7357 --storage mtp --out '" + out + "'").status, 0);

  const CRun run = RunTool("burn", "LUMICARVE_STATION='" + station.Dir() + "' ");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("Image " + out), std::string::npos) << run.output;
  EXPECT_EQ(station.Read("serial number.txt"), "LC-*****\r\nLC-00041\r\n");
}

// Found out only after the burn, the camera would have the serial the file still offers.
TEST(BurnProgramTest, ASerialFileThatCannotBeSavedStopsTheBurnBeforeTheCameraIsTouched) {
  std::string error;
  CE2eStation station;
  station.Prepare("VTX7368/7372", MakeSampleImage("VTX7372", error));
  ASSERT_EQ(::chmod(station.Path("serial number.txt").c_str(), 0444), 0);
  const CRun run = RunTool("burn --station '" + station.Dir() + "'");
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(
      run.output.find("\nCannot Save serial number.txt: " + station.Path("serial number.txt") +
                      ": it is read-only. Nothing is burned.\nFAIL\n"),
      std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("Begin to Download"), std::string::npos) << run.output;
  EXPECT_EQ(station.Read("serial number.txt"), "LC-*****\r\nLC-00041\r\n");
}

// The file turns read-only during the burn: the unit database has the serial as passed, no
// burn starts until the file can be saved, and the one after burns the next serial.
TEST(BurnProgramTest, ASerialThatCouldNotBeRecordedIsRecordedBeforeTheNextBurn) {
  std::string error;
  CE2eStation station;
  station.Prepare("VTX7368/7372", MakeSampleImage("VTX7372", error));
  const std::string file = station.Path("serial number.txt");
  CBurnRequest readOnlyDuringTheBurn;
  readOnlyDuringTheBurn.beforeBurn = [&](CSimStation&) { ::chmod(file.c_str(), 0444); };
  const CBurnResult first = station.Burn(readOnlyDuringTheBurn);
  EXPECT_TRUE(first.pass) << station.output;
  EXPECT_EQ(first.serialState, SerialState::kPassed);

  // The next unit on the same port.
  std::filesystem::remove(station.Path("sim/camera-1.bin"));
  const CBurnResult refused = station.Burn();
  EXPECT_FALSE(refused.pass);
  EXPECT_EQ(refused.statusText,
            "Cannot Save serial number.txt: " + file + ": it is read-only. Nothing is burned.");
  EXPECT_EQ(station.output.find("Begin to Download"), std::string::npos) << station.output;

  ::chmod(file.c_str(), 0644);
  const CBurnResult next = station.Burn();
  EXPECT_TRUE(next.pass) << station.output;
  EXPECT_EQ(next.currentSerialNumber, "LC-00042");
  EXPECT_EQ(station.Read("serial number.txt"), "LC-*****\r\nLC-00043\r\n");
}

// A burn as root leaves "serial number.txt" to the station user it belongs to.
TEST(BurnProgramTest, ABurnAsRootKeepsTheOwnerOfTheSerialFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a file of another user";
  std::string error;
  CE2eStation station;
  station.Prepare("VTX7368/7372", MakeSampleImage("VTX7372", error));
  const std::string file = station.Path("serial number.txt");
  ASSERT_EQ(::chown(file.c_str(), 12345, 12345), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0660), 0);
  const CRun run = RunTool("burn --station '" + station.Dir() + "'");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(station.Read("serial number.txt"), "LC-*****\r\nLC-00042\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 12345u);
  EXPECT_EQ(st.st_gid, 12345u);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
}

}  // namespace
