// A camera pulled out in the middle of a burn on a real kernel: the gadget goes away while the
// code goes out. The burn ends with FAIL and the failing step's text, does not hang, and leaves
// no valid tag: plugged in again, the camera stays in its ROM.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "GuestStation.h"

namespace {

struct UnplugCase {
  const char* name;
  int libType;
  const char* fault;  // the gadget's fault: the first write of code to the blank flash
  const char* trace;  // what the trace says of the transfers after it
};

void PrintTo(const UnplugCase& c, std::ostream* os) { *os << c.name; }

class GuestUnplug : public testing::TestWithParam<UnplugCase> {};

TEST_P(GuestUnplug, FailsTheWriteStepAndLeavesNoValidTag) {
  if (!InTestGuest()) GTEST_SKIP() << "runs in the test guest (tests/kernel/run-guest.sh)";
  const UnplugCase& c = GetParam();
  CGuestStation guest;
  const std::string image = (guest.StationDir() / "camera.vxf").string();
  ASSERT_EQ(RunTool("sample-image --ic VTX7372 --storage flash --out '" + image + "'").status, 0);
  // The camera arrives blank, as from the factory: the first write of code is the first data
  // page. (A camera that held older code loses its tag before anything else changes; the
  // storage sequences' own tests and the fault campaign show that.)
  guest.Configure(c.libType, "Debug Log=1\r\n");
  WriteFile(guest.StationDir() / "serial number.txt", "LC-*****\r\nLC-00041\r\n");

  ASSERT_TRUE(guest.StartGadget("VTX7372:flash", std::string("--fault '") + c.fault + "'"));
  ASSERT_TRUE(guest.WaitForCameras(1)) << guest.GadgetLog();
  // Bounded: a burn that hangs on the vanished camera is killed and fails here.
  const CRun burn =
      RunCommand("timeout 120 '" LUMICARVE_TOOL "' burn --station " + guest.Station());
  EXPECT_EQ(burn.status, 1) << burn.output << guest.GadgetLog();
  EXPECT_TRUE(burn.output.ends_with("\nUpdate Flash Fail!\nFAIL\n")) << burn.output;
  EXPECT_EQ(ReadFile(guest.StationDir() / "serial number.txt"), "LC-*****\r\nLC-00041\r\n");
  const std::string trace = ReadFile(guest.StationDir() / "DebugLog.txt");
  // 1167 (0x8007048F in a transport result): the device is no longer connected.
  EXPECT_NE(trace.find(c.trace), std::string::npos) << trace;

  // Plugged in again, the camera boots from its storage: without a valid tag, into its ROM.
  ASSERT_TRUE(guest.Control("plug 1"));
  ASSERT_TRUE(guest.WaitForCameras(1)) << guest.GadgetLog();
  ASSERT_TRUE(guest.StopGadget());
  const std::string log = guest.GadgetLog();
  const size_t plugged = log.rfind("connected on");
  EXPECT_TRUE(plugged > log.find("left the bus") &&
              log.substr(plugged, log.find('\n', plugged) - plugged).ends_with("(ROM code)"))
      << log;
}

INSTANTIATE_TEST_SUITE_P(Cameras, GuestUnplug,
                         testing::Values(UnplugCase{"Usb", 0, "unplug vendor request=0x2F",
                                                    "SendRequest failed: 8007048f"},
                                         UnplugCase{"CameraDriver", 1, "unplug command=0x02/0x82",
                                                    "SetCmd failed 1167"}),
                         [](const testing::TestParamInfo<UnplugCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
