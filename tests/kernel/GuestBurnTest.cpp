// lumicarve burn through a real kernel: the resets into ROM and onto the new code
// re-enumerate the gadget, udev reports the camera leaving and coming back, and the burner
// finds it again at its port, on "Lib Type" 0 (usbfs, with uvcvideo detached while the
// interface is held) and "Lib Type" 1 (UVCIOC_CTRL_QUERY through uvcvideo).
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "GuestStation.h"

namespace {

struct BurnCase {
  const char* name;
  const char* camera;   // the gadget's "Cameras" entry
  const char* ic;       // the controller, for the sample image
  const char* storage;  // the sample image's storage kind
  int libType;
};

void PrintTo(const BurnCase& c, std::ostream* os) { *os << c.name; }

class GuestBurn : public testing::TestWithParam<BurnCase> {};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_P(GuestBurn, PassesAndLeavesTheImageWithItsSerialInTheCamera) {
  if (!InTestGuest()) GTEST_SKIP() << "runs in the test guest (tests/kernel/run-guest.sh)";
  const BurnCase& c = GetParam();
  CGuestStation guest;
  const std::string image = (guest.StationDir() / "camera.vxf").string();
  const std::string expected = (guest.GadgetDir() / "expected.vxf").string();
  const std::string old = (guest.GadgetDir() / "sim" / "camera-1.bin").string();
  const CRun made = RunTool(std::string("sample-image --ic ") + c.ic + " --storage " + c.storage +
                            " --out '" + image + "'");
  ASSERT_EQ(made.status, 0) << made.output;
  const CRun inserted = RunTool("image insert-sn '" + image + "' --sn LC-00041 --ic " + c.ic +
                                " --out '" + expected + "'");
  ASSERT_EQ(inserted.status, 0) << inserted.output;
  // The camera runs the code of an earlier burn, so it first has to go into its ROM.
  std::filesystem::create_directories(guest.GadgetDir() / "sim");
  const CRun earlier = RunTool("image insert-sn '" + image + "' --sn LC-00007 --ic " + c.ic +
                               " --out '" + old + "'");
  ASSERT_EQ(earlier.status, 0) << earlier.output;
  guest.Configure(c.libType);
  WriteFile(guest.StationDir() / "serial number.txt", "LC-*****\r\nLC-00041\r\n");

  ASSERT_TRUE(guest.StartGadget(c.camera));
  ASSERT_TRUE(guest.WaitForCameras(1)) << guest.GadgetLog();
  const CRun burn = RunTool("burn --station " + guest.Station());
  EXPECT_EQ(burn.status, 0) << burn.output << guest.GadgetLog();
  EXPECT_TRUE(burn.output.ends_with("\nPASS\n")) << burn.output;
  // Listed again, the camera presents the serial just burned.
  EXPECT_NE(burn.output.find("\nCurrent SN LC-00041\n"), std::string::npos) << burn.output;
  EXPECT_EQ(ReadFile(guest.StationDir() / "serial number.txt"), "LC-*****\r\nLC-00042\r\n");
  ASSERT_TRUE(guest.StopGadget()) << guest.GadgetLog();

  // Into the ROM and back onto the new code: the device left the bus and came back twice.
  const std::string log = guest.GadgetLog();
  EXPECT_TRUE(log.starts_with("gadget: camera 1: connected") &&
              log.find("(vendor code)") < log.find("(ROM code)"))
      << log;
  EXPECT_GE(Count(log, "disconnected"), 3u) << log;
  EXPECT_NE(log.find("(ROM code)"), std::string::npos) << log;
  EXPECT_TRUE(log.rfind("(vendor code)") > log.rfind("(ROM code)")) << log;
  const std::string want = ReadFile(expected);
  const std::string stored = ReadFile(guest.GadgetDir() / "sim" / "camera-1.bin");
  ASSERT_GE(stored.size(), want.size());
  EXPECT_TRUE(stored.compare(0, want.size(), want) == 0)
      << "the storage holds the image with the serial inserted";
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, GuestBurn,
    testing::Values(BurnCase{"UsbFlash", "VTX7372:flash", "VTX7372", "flash", 0},
                    BurnCase{"UsbEeprom16", "VTX7357:eeprom16", "VTX7357", "eeprom16", 0},
                    BurnCase{"CameraDriverFlash", "VTX7372:flash", "VTX7372", "flash", 1},
                    BurnCase{"CameraDriverEeprom16", "VTX7357:eeprom16", "VTX7357", "eeprom16", 1}),
    [](const testing::TestParamInfo<BurnCase>& info) { return std::string(info.param.name); });

}  // namespace
