/*
 * Runs camera discovery against simulated cameras: a station lists what is plugged into a bench,
 * picks one camera, opens it and, after a reset, looks for it again. The bench supplies the
 * cameras, the virtual clock and the status posts that the tests read back. Listing comes first,
 * since it sets the selection that the later steps work on.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "SimCameraBench.h"
#include "base/Config.h"
#include "base/StationValues.h"
#include "base/Trace.h"
#include "device/DevFlow.h"
#include "device/Station.h"
#include "platform/DebugChannel.h"
#include "sim/controller/SimSpiFlash.h"

namespace {

class DeviceDiscoveryTest : public testing::Test {
 protected:
  // The bench is attached before InitStation, so that the station starts on the simulated cameras.
  // The configuration is cleared here as well as in TearDown, so entries left by an earlier test
  // cannot steer discovery.
  void SetUp() override {
    SetIcIniType(0);
    SetEditionValue(2);
    ConfigIni().Clear();
    m_bench.Attach(m_station.Cam());
    m_station.InitStation();
  }
  void TearDown() override { ConfigIni().Clear(); }

  CSimController& AddFlashCamera(uint8_t port) {
    return m_bench.AddCamera("VTX7372", std::make_unique<CSimSpiFlash>(&m_bench.clock), port);
  }
  CDevFlow& Handler() { return *m_station.Handler(); }

  // Declared before the station, the bench is destroyed after it, so the station does not outlive
  // the simulated cameras it is attached to.
  CSimCameraBench m_bench;
  CStation m_station;
};

TEST_F(DeviceDiscoveryTest, WithoutACameraTheListReportsNoneAndTheTextsSayNA) {
  EXPECT_EQ(Handler().DEV_GetDevcieListForQuillmark(), 0);
  EXPECT_EQ(m_bench.status.Of(kMsgDetect), std::vector<uint64_t>{kDetectDeviceFail});
  EXPECT_EQ(Handler().Record().device.selectedIndex, -1);

  // Reading the information without a camera still returns 1; the missing camera shows in the
  // texts and in the 0 posted last.
  EXPECT_EQ(Handler().DEV_GetDeviceInfo(), 1);
  const CDeviceInfoTexts& info = Handler().Record().info;
  EXPECT_EQ(info.state, "No VX Camera");
  for (const std::string& text :
       {info.firmwareVersion, info.vendorCode, info.memoryPart, info.usbSpeed})
    EXPECT_EQ(text, "N/A");
  EXPECT_EQ(info.configValid, 0);
  EXPECT_EQ(m_bench.status.Of(kMsgDetect).back(), 0u);

  EXPECT_EQ(Handler().Dev_OpenDeviceForMultiCamera(), 0);
}

TEST_F(DeviceDiscoveryTest, TwoIdenticalCamerasKeepTheOneOnTheRememberedPort) {
  AddFlashCamera(1);
  AddFlashCamera(2);
  ASSERT_EQ(Handler().DEV_GetDevcieListForQuillmark(), 1);
  CCameraList& list = m_station.CameraList();
  ASSERT_EQ(list.Count(), 2);
  // Both cameras have the same identity, so the port is what tells them apart. With nothing
  // remembered yet, entry 0 wins and its port 1 is stored.
  EXPECT_EQ(Handler().Record().device.selectedIndex, 0);
  EXPECT_EQ(list.RememberedPort(), 1u);
  EXPECT_EQ(list.EntryText(), list.Texts()[0]);
  EXPECT_EQ(Handler().Device(), 0u);

  // The operator picks the second camera; the station remembers it and lists it again.
  m_station.SelectCameraEntry(1);
  ASSERT_EQ(Handler().DEV_GetDeviceListAfterReset(), 1);
  EXPECT_EQ(list.RememberedPort(), 2u);
  // Without a remembered port this listing would take entry 0, as the first one did; port 2 makes
  // it settle on entry 1.
  ASSERT_EQ(Handler().DEV_GetDevcieListForQuillmark(), 1);
  EXPECT_EQ(Handler().Record().device.selectedIndex, 1);
  EXPECT_EQ(list.Current(), 1);

  ASSERT_EQ(Handler().Dev_OpenDeviceForMultiCamera(), 1);
  EXPECT_EQ(Handler().Record().device.portAddress, 2u);
  EXPECT_EQ(Handler().DEV_CloseDevice(), 1);
  EXPECT_EQ(Handler().Device(), 0u);
}

TEST_F(DeviceDiscoveryTest, AnEntryKeepsTheIndexOfTheCameraItWasListedFrom) {
  // The first camera is not a camera function this tool opens (interface 0 only); the list
  // then has one entry, numbered 0, for camera index 1.
  UsbCameraFunction other;
  other.identifier = "sim:other";
  other.interfaceNumber = 2;
  other.locationPath = "1-1.0";
  m_bench.bus.Enumerator().Plug(other, nullptr, nullptr);
  AddFlashCamera(3);
  ASSERT_EQ(Handler().DEV_GetDevcieListForQuillmark(), 1);
  EXPECT_EQ(m_station.CameraList().Count(), 1);
  // Entry numbers and camera indexes differ here: entry 0 stands for camera 1, and opening must go
  // through this mapping to reach port 3.
  EXPECT_EQ(m_station.CameraList().CameraIndexOf(0), 1);
  ASSERT_EQ(Handler().Dev_OpenDeviceForMultiCamera(), 1);
  EXPECT_EQ(Handler().Record().device.portAddress, 3u);
  Handler().DEV_CloseDevice();
}

TEST_F(DeviceDiscoveryTest, ACameraBackAtALowerIndexIsNotFoundAfterAReset) {
  AddFlashCamera(1);
  AddFlashCamera(2);
  ASSERT_EQ(Handler().DEV_GetDevcieListForQuillmark(), 1);
  m_station.SelectCameraEntry(1);
  m_bench.Unplug(0);  // the second camera is now the first the camera layer lists
  // The chosen camera is still plugged in, but its index went from 1 to 0. The search after a
  // reset does not accept it at the new index and reports a failure.
  EXPECT_EQ(Handler().DEV_GetDeviceListAfterReset(), 0);
  EXPECT_EQ(m_bench.status.Of(kMsgDetect).back(), kDetectDeviceFail);
}

TEST_F(DeviceDiscoveryTest, FindingTheCameraAgainLooksForTheVidPidListWhenAskedTo) {
  AddFlashCamera(1);
  // A fresh directory: one named after the pid alone may hold what a dead process left.
  std::string pattern =
      (std::filesystem::temp_directory_path() / "lumicarve-vidpid-XXXXXX").string();
  // mkdtemp replaces the X's in the string itself, so dir may be taken from pattern only after
  // this call.
  ASSERT_TRUE(::mkdtemp(pattern.data()));
  const std::filesystem::path dir = pattern;
  std::vector<std::string> messages;
  CStationEnvironment environment;
  environment.programDirectory = dir.string();
  environment.messageBox = [&messages](const std::string& text) { messages.push_back(text); };
  CStation station(environment);
  m_bench.Attach(station.Cam());
  station.InitStation();
  ConfigIni().LoadFromText("[Lumicarve Config]\nCheckVIDPID_INI=1\n");

  ASSERT_EQ(station.Handler()->DEV_GetDevcieListForQuillmark(), 1);
  EXPECT_TRUE(messages.empty());
  // The first listing stays silent although the check is switched on. The search after a reset
  // does the check, and a missing file still leaves its result at 1.
  ASSERT_EQ(station.Handler()->DEV_GetDeviceListAfterReset(), 1);
  EXPECT_EQ(messages,
            std::vector<std::string>{station.ProgramDirectory() + "VidPidList.ini does not exist"});

  std::ofstream(dir / "VidPidList.ini") << "[VID_2E1A]\n";
  messages.clear();
  ASSERT_EQ(station.Handler()->DEV_GetDeviceListAfterReset(), 1);
  EXPECT_TRUE(messages.empty());
  std::filesystem::remove_all(dir);
}

TEST_F(DeviceDiscoveryTest, TheBridgesPowerControlIsSwitchedOnlyWhenItApplies) {
  AddFlashCamera(1);
  ASSERT_EQ(Handler().DEV_GetDevcieListForQuillmark(), 1);
  std::mutex mutex;
  int switches = 0;
  CDebugChannelSubscription subscription([&](std::string_view line) {
    std::lock_guard lock(mutex);
    if (line.find("UVC_SetPowerControlLib") != std::string_view::npos) ++switches;
  });
  const uint32_t mask = LogSettings().categoryMask;
  // Switching is counted from trace lines, so the log mask matters to the count. The old mask is
  // put back after the loop because the settings outlive this test.
  LogSettings().categoryMask = 2;
  struct {
    int32_t route, suppress;
    int switches;  // at re-opening and at closing
  } const cases[] = {{1, 0, 2}, {1, 1, 0}, {0, 0, 0}};
  // Route 1 without suppression switches twice, once at opening and once at closing; suppression
  // or route 0 leaves none.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "route " << c.route << " suppress " << c.suppress);
    switches = 0;
    Handler().Record().device.route7309 = c.route;
    Handler().Record().device.powerSuppress = c.suppress;
    // The bench clock is virtual, so the second is measured in simulated time.
    const uint64_t before = m_bench.clock.NowMs();
    ASSERT_EQ(Handler().Dev_OpenDeviceForMultiCamera(), 1);
    const uint64_t opening = m_bench.clock.NowMs() - before;
    Handler().DEV_CloseDevice();
    EXPECT_EQ(switches, c.switches);
    // The bridge is given a second to power its camera up.
    EXPECT_EQ(opening >= 1000, c.switches != 0);
  }
  LogSettings().categoryMask = mask;
}

}  // namespace
