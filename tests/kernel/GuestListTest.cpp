// lumicarve list on a real kernel: two simulated cameras behind raw_gadget, each on a
// dummy_hcd controller of its own, found through libudev.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "GuestStation.h"
#include "platform/DeviceEnumerator.h"

namespace {

std::vector<std::string> Rows(const std::string& listing) {
  std::vector<std::string> rows;
  std::istringstream lines(listing);
  std::string line;
  std::getline(lines, line);  // the header
  // A camera's row begins with its index; the notes under the table do not.
  while (std::getline(lines, line))
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) rows.push_back(line);
  return rows;
}

// Column `index` of a row: 1 "VID_xxxx&PID_xxxx&REV_xxxx", 2 the location, 3 the hub speed
// class.
std::string Column(const std::string& row, int index) {
  std::istringstream words(row);
  std::string word;
  for (int i = 0; i <= index; ++i) words >> word;
  return word;
}

TEST(GuestList, FindsEachCameraWithItsPlaceHubSpeedAndIdentity) {
  if (!InTestGuest()) GTEST_SKIP() << "runs in the test guest (tests/kernel/run-guest.sh)";
  CGuestStation guest;
  const std::string cameras = "VTX7368/7372, VTX7357:eeprom16";
  ASSERT_TRUE(guest.StartGadget(cameras));
  ASSERT_TRUE(guest.WaitForCameras(2)) << guest.GadgetLog();

  // The identities the simulated station itself lists for the same cameras.
  WriteFile(guest.StationDir() / "config.ini",
            "[Lumicarve Simulator]\r\nCameras=" + cameras + "\r\n");
  const CRun simulated = RunTool("list --station " + guest.Station());
  ASSERT_EQ(simulated.status, 0) << simulated.output;
  const std::vector<std::string> expected = Rows(simulated.output);
  ASSERT_EQ(expected.size(), 2u) << simulated.output;

  for (int libType : {0, 1}) {
    SCOPED_TRACE("Lib Type " + std::to_string(libType));
    guest.Configure(libType);
    const CRun run = RunTool("list --station " + guest.Station());
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<std::string> rows = Rows(run.output);
    ASSERT_EQ(rows.size(), 2u) << run.output;
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(Column(rows[i], 1), Column(expected[i], 1)) << rows[i];
      // Camera N hangs from port 1 of the root hub of bus N, dummy_hcd's, which runs at high
      // speed: class 2, as an EHCI controller's.
      EXPECT_EQ(Column(rows[i], 2), std::to_string(i + 1) + "-1") << rows[i];
      EXPECT_EQ(Column(rows[i], 3), "2") << rows[i];
      EXPECT_NE(rows[i].find(libType == 0 ? "over USB" : "over the camera driver"),
                std::string::npos)
          << rows[i];
    }
  }

  const std::vector<UsbCameraFunction> functions = CreateDeviceEnumerator()->ListCameraFunctions();
  ASSERT_EQ(functions.size(), 2u);
  for (const UsbCameraFunction& f : functions) {
    EXPECT_EQ(f.hubSpeedClass, 2u) << f.identifier;
    EXPECT_TRUE(f.underRootHub) << f.identifier;
    EXPECT_FALSE(f.videoNode.empty()) << f.identifier;
  }
  EXPECT_TRUE(guest.StopGadget()) << guest.GadgetLog();
}

}  // namespace
