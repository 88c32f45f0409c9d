// The camera layer driven end to end against the simulated station, on virtual time.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/CommandLock.h"
#include "platform/SystemError.h"
#include "sim/controller/SimController.h"
#include "sim/controller/SimExtensionUnitControl.h"
#include "sim/controller/SimSpiFlash.h"
#include "sim/controller/SimUsbDevice.h"
#include "sim/controller/SimVendorCommand.h"
#include "sim/station/SimStation.h"
#include "transport/CamDev.h"
#include "transport/KvCam.h"
#include "transport/ResetReopen.h"

namespace {
// Drives CKvCam through its public calls against simulated cameras on a virtual clock, which lets
// a test check how many milliseconds a wait took. CCameraLayerTest builds a whole station from a
// camera list; CCameraBusTest builds a bare bus with two like cameras and records the transfers of
// the second. Both hand CKvCam an environment of pointers into the simulation and take it back
// with an empty one before those objects go. Unplugging, waking and stop requests are scheduled on
// the clock before the blocking call that is to meet them.
constexpr uint32_t kWaitMs = 5000;

class CCameraLayerTest : public ::testing::Test {
 protected:
  void SetUp() override { SetUpStation("VTX7368/7372, VTX7372", 0); }

  // Can be called again inside a test to replace the default station, which is why it tears down
  // first; on the first call there is nothing to release. Selection is the command path: 0 for
  // direct USB, 1 for the camera stack.
  void SetUpStation(const std::string& cameras, int selection) {
    TearDown();
    // The process number and the test name keep tests that run side by side apart. What an earlier
    // run may have left under the same name is deleted next.
    m_dir = std::filesystem::temp_directory_path() /
            ("lumicarve-camera-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(m_dir);
    std::vector<CSimCameraSpec> specs;
    std::string error;
    ASSERT_TRUE(ParseSimCameras(cameras, specs, error)) << error;
    m_station = CSimStation::Create(specs, m_dir.string(), error);
    ASSERT_TRUE(m_station) << error;
    m_clock = std::make_unique<CScopedClock>(m_station->Clock());
    m_monitor = m_station->Bus().CreateMonitor();
    CCamEnvironment env;
    env.enumerator = &m_station->Bus().Enumerator();
    env.monitor = m_monitor.get();
    env.commandLock = &m_station->CommandLock();
    env.transportSelection = selection;
    // The flag is read at each call, so an event that sets m_stop on the clock takes effect in the
    // middle of a wait.
    env.stopRequested = [this] { return m_stop; };
    cam.KvCam_SetEnvironment(env);
  }

  void TearDown() override {
    // The order matters: CKvCam lets go of its pointers first, then the monitor and the scoped
    // clock go, then the station they were made from. The files are deleted last, when no
    // simulated camera uses them.
    cam.KvCam_SetEnvironment({});
    m_monitor.reset();
    m_clock.reset();
    m_station.reset();
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir);
  }

  uint64_t Now() { return m_station->Clock().NowMs(); }
  // Uses EXPECT because a fatal assertion cannot stand in a function that returns a value; when
  // the camera is unplugged the caller gets a default record and a failed test.
  UsbCameraFunction FunctionOf(size_t camera) {
    UsbCameraFunction f;
    EXPECT_TRUE(m_station->Bus().Function(camera, f));
    return f;
  }
  // Valid only while a camera is open, as the current camera is used without a check. The
  // reference belongs to that camera, so it must not be kept across a close or a reset.
  const CCapabilityRecord& CurrentCaps() { return cam.CurrentCamera()->Caps(); }

  std::filesystem::path m_dir;
  std::unique_ptr<CSimStation> m_station;
  std::unique_ptr<CScopedClock> m_clock;
  std::unique_ptr<IDeviceMonitor> m_monitor;
  // Stays set once an event has raised it, so every later wait in the same test would end early
  // too.
  bool m_stop = false;
  CKvCam cam;
};

TEST_F(CCameraLayerTest, ListsTheCamerasByLocation) {
  std::vector<UsbCameraFunction> list;
  uint32_t count = 0;
  ASSERT_EQ(cam.KvCam_ListDevice(&list, &count, 1), 0u);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(list[0].locationPath, "1-1.1");
  EXPECT_EQ(list[1].locationPath, "1-1.2");
  EXPECT_EQ(cam.KvCam_GetCount(), 2u);
  // Both outputs are required: leaving out either one is answered with 87.
  EXPECT_EQ(cam.KvCam_ListDevice(nullptr, &count, 1), 87u);
  EXPECT_EQ(cam.KvCam_ListDevice(&list, nullptr, 1), 87u);
}

TEST_F(CCameraLayerTest, CamerasArePluggedAndUnpluggedAsAPersonWould) {
  std::vector<DeviceChange> changes;
  auto monitor = m_station->Bus().CreateMonitor();
  ASSERT_EQ(monitor->Start([&changes](const DeviceChange& c) { changes.push_back(c); }), 0u);
  const UsbCameraFunction before = FunctionOf(0);
  m_station->Bus().Unplug(0);
  EXPECT_EQ(cam.KvCam_GetCount(), 1u);
  UsbCameraFunction gone;
  EXPECT_FALSE(m_station->Bus().Function(0, gone));
  m_station->Bus().Plug(0);
  EXPECT_EQ(cam.KvCam_GetCount(), 2u);
  const UsbCameraFunction after = FunctionOf(0);
  EXPECT_EQ(after.locationPath, before.locationPath);
  // Place and devInst are the same after plugging in again, so neither can tell the new device
  // from the old. The device number can, and the reset tests below rely on it.
  EXPECT_EQ(after.devInst, before.devInst);
  EXPECT_NE(after.deviceNumber, before.deviceNumber);
  // The monitor is stopped before its list is read, so no further change can be added during the
  // checks.
  monitor->Stop();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].kind, DeviceChange::kRemoved);
  EXPECT_EQ(changes[0].deviceNumber, before.deviceNumber);
  EXPECT_EQ(changes[1].kind, DeviceChange::kArrived);
  EXPECT_EQ(changes[1].deviceNumber, after.deviceNumber);
}

TEST_F(CCameraLayerTest, OpensEachCameraAndProbesItsPaths) {
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const DevInst dev = cam.KvCam_OpenFirst(i);
    ASSERT_NE(dev, 0u);
    EXPECT_EQ(dev, FunctionOf(i).devInst);
    EXPECT_EQ(cam.KvCam_IsRejected(), 0);
    EXPECT_EQ(cam.KvCam_Qualify(), 1);
    const CCapabilityRecord& caps = CurrentCaps();
    EXPECT_EQ(caps.vendorCommand, 1u);
    EXPECT_EQ(caps.vendorRequestV2, 1u);
    EXPECT_EQ(caps.extUnitPath, CCapabilityRecord::kPathUsbExtUnit);
    EXPECT_EQ(caps.extUnitId, m_station->Camera(i).Config().descriptors.extensionUnitId);
    uint16_t vid = 0, pid = 0, rev = 0;
    std::string manufacturer;
    ASSERT_EQ(cam.KvCam_GetIds(&vid, &pid, &rev, &manufacturer), 1);
    const CSimUsbIdentity identity = m_station->Camera(i).PresentedIdentity();
    EXPECT_EQ(vid, identity.vendorId);
    EXPECT_EQ(pid, identity.productId);
    EXPECT_EQ(manufacturer, identity.manufacturer);
    EXPECT_EQ(cam.KvCam_GetMipiMode(), 0);
    uint8_t id[2] = {};
    // This read checks the first identification byte and the next one, over the other path, the
    // second.
    ASSERT_EQ(cam.KvCam_ReadMem(0xFE21, 2, id, nullptr, nullptr, 0), 1);
    EXPECT_EQ(id[0], m_station->Camera(i).Config().family->idByte0);
    // The same read over the extension unit.
    ASSERT_EQ(cam.KvCam_ReadMem(0xFE21, 2, id, nullptr, nullptr, kKvCamFlagExtUnit), 1);
    EXPECT_EQ(id[1], m_station->Camera(i).Config().family->idByte1);
    uint32_t port = 0;
    DevInst parent = 0;
    ASSERT_EQ(cam.KvCam_GetPortAndParent(dev, &port, &parent), 1);
    // Ports count from 1 and the list from 0, so the camera at index 0 is on port 1.
    EXPECT_EQ(port, uint32_t(i + 1));
    EXPECT_EQ(parent, FunctionOf(i).parentHub.devInst);
    cam.KvCam_Close();
    EXPECT_EQ(cam.KvCam_GetDevInst(), 0u);
  }
  // An index past the two cameras opens nothing and gives 0.
  EXPECT_EQ(cam.KvCam_OpenFirst(2), 0u);
}

TEST_F(CCameraLayerTest, ResetToRomAndBackFindsTheSameCamera) {
  // The camera on port 2; an identical one sits on port 1 and is listed first.
  const UsbCameraFunction before = FunctionOf(1);
  const uint8_t besideBefore = FunctionOf(0).deviceNumber;
  DevInst dev = cam.KvCam_OpenFirst(1);
  ASSERT_NE(dev, 0u);
  const uint64_t start = Now();
  // dev goes in as the old device and comes back as the one found after the reset.
  ASSERT_EQ(cam.KvCam_ResetToRomAndReopen(&dev, 0, kWaitMs), 1);
  // The bound is 5000 + 5000 = 10000 ms of virtual time.
  EXPECT_LT(Now() - start, uint64_t(kWaitMs) + 5000);
  const UsbCameraFunction inRom = FunctionOf(1);
  EXPECT_EQ(dev, cam.KvCam_GetDevInst());
  EXPECT_EQ(cam.CurrentCamera()->Record().locationPath, "1-1.2");
  EXPECT_NE(inRom.deviceNumber, before.deviceNumber);
  EXPECT_EQ(cam.CurrentCamera()->Record().function.deviceNumber, inRom.deviceNumber);
  EXPECT_EQ(m_station->Camera(1).CodeMode(), SimCodeMode::kRom);
  EXPECT_EQ(FunctionOf(0).deviceNumber, besideBefore);

  // Taken after the first reset and compared after the second, so it covers a status read, a whole
  // reset and the search that follows, with the look-alike camera listed first all the while.
  const uint64_t port1Transfers = m_station->Camera(0).TransferCount();
  uint8_t status[104] = {};
  EXPECT_EQ(cam.KvCam_GetDevStatus(status, 0), 1);
  ASSERT_EQ(cam.KvCam_ResetToUpdateFWAndReopen(&dev, 0, 0, kWaitMs), 1);
  EXPECT_EQ(cam.CurrentCamera()->Record().locationPath, "1-1.2");
  EXPECT_NE(FunctionOf(1).deviceNumber, inRom.deviceNumber);
  EXPECT_EQ(cam.KvCam_GetDevStatus(status, 0), 1);
  // The camera beside it was never spoken to.
  EXPECT_EQ(m_station->Camera(0).TransferCount(), port1Transfers);
}

TEST_F(CCameraLayerTest, CameraThatNeverComesBackTimesOut) {
  DevInst dev = cam.KvCam_OpenFirst(0);
  ASSERT_NE(dev, 0u);
  // Pulled out right after the reset: it leaves the bus and stays away.
  m_station->Clock().ScheduleMs(10, [this] { m_station->Bus().Unplug(0); });
  const uint64_t start = Now();
  EXPECT_EQ(cam.KvCam_ResetToRomAndReopen(&dev, 0, kWaitMs), 0);
  const uint64_t took = Now() - start;
  // The search must go on trying for a while but also has to end: the time allowed runs from 15000
  // ms to 5000 + 30000 + 1000 = 36000 ms.
  EXPECT_GE(took, 15000u);
  EXPECT_LE(took, uint64_t(kWaitMs) + 30000 + 1000);
  // No camera is current, not even the other one.
  EXPECT_EQ(dev, 0u);
  EXPECT_EQ(cam.KvCam_GetDevInst(), 0u);
  // With no current camera the read is refused, and the other camera does not step in.
  EXPECT_EQ(cam.KvCam_ReadMem(0xFE21, 1, nullptr, nullptr, nullptr, 0), 0);
}

TEST_F(CCameraLayerTest, ResetOfACameraThatStaysAwayAnswersTimeOut) {
  ASSERT_NE(cam.KvCam_OpenFirst(0), 0u);
  m_station->Clock().ScheduleMs(10, [this] { m_station->Bus().Unplug(0); });
  CCamDevRecord& record = cam.CurrentCamera()->Record();
  // The transports are dropped first because the reset is called here directly, below the calls
  // that reset and reopen in one step. The cast is unchecked and needs the current camera to be a
  // CVtxCam.
  static_cast<CVtxCam*>(cam.CurrentCamera())->DropTransports();
  const uint64_t start = Now();
  // The -1 leaves the number of waits open and the last argument asks for a 1000 ms wait, so the
  // end has to fall between 31000 and 32000 ms.
  EXPECT_EQ(cam.KvCam_ResetAndReopen(&record, 0, 9, -1, 0, 0, 0, 0, 0, nullptr, 1000), 1460u);
  // No limit on the counted waits: the overall bound ends it.
  EXPECT_GE(Now() - start, 1000u + 30000u);
  EXPECT_LE(Now() - start, 1000u + 30000u + 1000u);
  // The same call once more is answered with 87, not with the time-out code.
  EXPECT_EQ(cam.KvCam_ResetAndReopen(&record, 0, 9, -1, 0, 0, 0, 0, 0, nullptr, 1000), 87u);
}

TEST_F(CCameraLayerTest, WakeEndsThePostResetWait) {
  SetUpStation("VTX7372", 0);
  // The values are given by position, so they depend on the order of the fields in
  // CCamEnvironment. The monitor is null: no removal notice can end the wait, which leaves the
  // wake call to do it.
  cam.KvCam_SetEnvironment(
      {&m_station->Bus().Enumerator(), nullptr, &m_station->CommandLock(), 0, nullptr});
  DevInst dev = cam.KvCam_OpenFirst(0);
  ASSERT_NE(dev, 0u);
  m_station->Clock().ScheduleMs(900, [this] { cam.KvCam_Wake(); });
  const uint64_t start = Now();
  // The wait is allowed 60000 ms and the wake comes after 900, so ending below 5000 shows that it
  // was cut short.
  ASSERT_EQ(cam.KvCam_ResetToRomAndReopen(&dev, 0, 60000), 1);
  EXPECT_LT(Now() - start, 5000u);
}

TEST_F(CCameraLayerTest, StopRequestEndsTheSearch) {
  DevInst dev = cam.KvCam_OpenFirst(0);
  ASSERT_NE(dev, 0u);
  m_station->Clock().ScheduleMs(10, [this] { m_station->Bus().Unplug(0); });
  // The stop comes at 6000 ms, after the 5000 ms wait is over, so it meets the search for the
  // camera and not the wait before it. The call must then end before 7000 ms.
  m_station->Clock().ScheduleMs(kWaitMs + 1000, [this] { m_stop = true; });
  const uint64_t start = Now();
  EXPECT_EQ(cam.KvCam_ResetToRomAndReopen(&dev, 0, kWaitMs), 0);
  EXPECT_LT(Now() - start, uint64_t(kWaitMs) + 2000);
  EXPECT_EQ(cam.KvCam_GetDevInst(), 0u);
}

TEST_F(CCameraLayerTest, WithoutAWaitTheSearchWaitsForTheNewDevice) {
  // The search starts while the old device is still listed at its place.
  DevInst dev = cam.KvCam_OpenFirst(0);
  ASSERT_NE(dev, 0u);
  const uint8_t before = FunctionOf(0).deviceNumber;
  // With a wait of 0 the old device can still be found at the right place. The device number has
  // to differ afterwards, or the search has taken the device that was about to leave.
  ASSERT_EQ(cam.KvCam_ResetToRomAndReopen(&dev, 0, 0), 1);
  EXPECT_NE(cam.CurrentCamera()->Record().function.deviceNumber, before);
  EXPECT_EQ(cam.CurrentCamera()->Record().function.deviceNumber, FunctionOf(0).deviceNumber);
  uint8_t status[104] = {};
  EXPECT_EQ(cam.KvCam_GetDevStatus(status, 0), 1);
}

TEST_F(CCameraLayerTest, StopRequestEndsThePostResetWait) {
  DevInst dev = cam.KvCam_OpenFirst(0);
  ASSERT_NE(dev, 0u);
  // Half a second falls inside the 600000 ms wait, so it is the wait itself that has to notice the
  // request.
  m_station->Clock().ScheduleMs(500, [this] { m_stop = true; });
  const uint64_t start = Now();
  EXPECT_EQ(cam.KvCam_ResetToRomAndReopen(&dev, 0, 600000), 0);
  EXPECT_LT(Now() - start, 1000u);
  EXPECT_EQ(cam.KvCam_GetDevInst(), 0u);
}

TEST_F(CCameraLayerTest, FastResetSkipsTheWaitForTheOldDevice) {
  DevInst dev = cam.KvCam_OpenFirst(0);
  ASSERT_NE(dev, 0u);
  const uint8_t before = FunctionOf(0).deviceNumber;
  const uint64_t start = Now();
  // The 2 selects the fast reset, where other tests pass 0. The full wait of 5000 ms is still
  // given, so finishing sooner shows that it was not used up.
  ASSERT_EQ(cam.KvCam_ResetToUpdateFWAndReopen(&dev, 2, 0, kWaitMs), 1);
  // Found as soon as it is back, without the post-reset wait.
  EXPECT_LT(Now() - start, uint64_t(kWaitMs));
  EXPECT_NE(FunctionOf(0).deviceNumber, before);
  EXPECT_EQ(cam.CurrentCamera()->Record().function.deviceNumber, FunctionOf(0).deviceNumber);
  uint8_t status[104] = {};
  EXPECT_EQ(cam.KvCam_GetDevStatus(status, 0), 1);
}

TEST_F(CCameraLayerTest, RemovalOfTheOldDeviceEndsThePostResetWait) {
  DevInst dev = cam.KvCam_OpenFirst(0);
  ASSERT_NE(dev, 0u);
  const uint64_t start = Now();
  // Unlike the wake test, this one has a monitor: its notice that the old device has left ends the
  // 60000 ms wait.
  ASSERT_EQ(cam.KvCam_ResetToRomAndReopen(&dev, 0, 60000), 1);
  EXPECT_LT(Now() - start, 5000u);
}

TEST_F(CCameraLayerTest, CameraStackPathReopensByPort) {
  // Two cameras of the same type, so only the port can tell them apart after the reset.
  SetUpStation("VTX7372, VTX7372", 1);
  DevInst dev = cam.KvCam_OpenFirst(1);
  ASSERT_NE(dev, 0u);
  EXPECT_EQ(CurrentCaps().extUnitPath, CCapabilityRecord::kPathCameraStack);
  EXPECT_EQ(CurrentCaps().extUnitId, m_station->Camera(1).Config().descriptors.extensionUnitId);
  uint8_t id[2] = {};
  ASSERT_EQ(cam.KvCam_ReadMem(0xFE21, 2, id, nullptr, nullptr, 0), 1);
  EXPECT_EQ(id[1], m_station->Camera(1).Config().family->idByte1);
  // The camera stack keeps the data control's length: a new size is not taken.
  uint16_t size = 64;
  // size goes both ways: 64 is asked for, the call reports failure, and 8, the length still in
  // force, is written back.
  EXPECT_EQ(cam.KvCam_ChangeDataControlSize(dev, &size), 0);
  EXPECT_EQ(size, 8);
  EXPECT_EQ(cam.KvCam_HasBulkEndpoint(dev), 0);

  const uint8_t before = FunctionOf(1).deviceNumber;
  const uint8_t besideBefore = FunctionOf(0).deviceNumber;
  ASSERT_EQ(cam.KvCam_ResetToRomAndReopen(&dev, 0, kWaitMs), 1);
  EXPECT_EQ(m_station->Camera(1).CodeMode(), SimCodeMode::kRom);
  // The camera on port 1 keeps its device number, so the reset went to port 2 alone.
  EXPECT_EQ(FunctionOf(0).deviceNumber, besideBefore);
  EXPECT_NE(FunctionOf(1).deviceNumber, before);
  EXPECT_EQ(cam.KvCam_GetDevInst(), FunctionOf(1).devInst);
  EXPECT_EQ(cam.CurrentCamera()->Record().locationPath, "1-1.2");
}

// A camera that needs 8 s to come back is still found: the wait lasts until it is back at
// its port (within "Wait Time"), and only then do the 30 tries begin.
TEST_F(CCameraLayerTest, CameraStackPathWaitsForASlowCameraAtItsPort) {
  SetUpStation("VTX7372", 1);
  DevInst dev = cam.KvCam_OpenFirst(0);
  ASSERT_NE(dev, 0u);
  // The value is in microseconds: 8,000,000 is 8000 ms, which lies inside the 10000 ms wait given
  // below. The time measured must therefore be at least 8000 and under 9000 ms.
  m_station->Camera(0).SetReturnToBusAfterUs(8'000'000);
  const uint64_t start = Now();
  ASSERT_EQ(cam.KvCam_ResetToRomAndReopen(&dev, 0, 10000), 1);
  // Found as soon as it was back, not after the whole wait time.
  EXPECT_GE(Now() - start, 8000u);
  EXPECT_LT(Now() - start, 9000u);
  EXPECT_EQ(cam.KvCam_GetDevInst(), FunctionOf(0).devInst);

  // A stop request ends that wait early.
  m_station->Clock().ScheduleMs(1000, [this] { m_stop = true; });
  const uint64_t stopAt = Now();
  EXPECT_EQ(cam.KvCam_ResetToRomAndReopen(&dev, 0, 10000), 0);
  EXPECT_LT(Now() - stopAt, 1500u);
}

TEST_F(CCameraLayerTest, CameraStackPathDoesNotTakeACameraOnAnotherPort) {
  SetUpStation("VTX7372, VTX7372", 1);
  DevInst dev = cam.KvCam_OpenFirst(1);
  ASSERT_NE(dev, 0u);
  // The camera on port 2 leaves for good; the one on port 1 is found on every try.
  m_station->Clock().ScheduleMs(10, [this] { m_station->Bus().Unplug(1); });
  // The camera on port 1 is of the same type and would answer, but taking it would send later
  // writes to the wrong camera. Failure with no current camera is the right result.
  EXPECT_EQ(cam.KvCam_ResetToRomAndReopen(&dev, 0, kWaitMs), 0);
  EXPECT_EQ(dev, 0u);
  EXPECT_EQ(cam.KvCam_GetDevInst(), 0u);
}

TEST_F(CCameraLayerTest, DataControlSizeChangesOnTheUsbExtensionUnit) {
  DevInst dev = cam.KvCam_OpenFirst(0);
  ASSERT_NE(dev, 0u);
  uint16_t size = 64;
  EXPECT_EQ(cam.KvCam_ChangeDataControlSize(dev, &size), 1);
  // The new length is checked in the camera itself, and the read that follows over the extension
  // unit shows that both sides still agree on it.
  EXPECT_EQ(m_station->Camera(0).DataControlSize(), 64);
  uint8_t id[2] = {};
  ASSERT_EQ(cam.KvCam_ReadMem(0xFE21, 2, id, nullptr, nullptr, kKvCamFlagExtUnit), 1);
  EXPECT_EQ(id[0], m_station->Camera(0).Config().family->idByte0);
}

TEST_F(CCameraLayerTest, StorageFileKeepsTheCameraAsItWasLeft) {
  const std::filesystem::path file = m_dir / "sim" / "camera-1.bin";
  ASSERT_TRUE(std::filesystem::exists(file));
  const uint32_t size = m_station->Camera(0).Storage().Size();
  EXPECT_EQ(std::filesystem::file_size(file), size);
  std::vector<uint8_t> bytes(size);
  std::ifstream(file, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), size);
  // Each byte counts as 0xFF only if the whole file is erased. The cast matches the signed type
  // that count returns.
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0xFF), static_cast<long>(size));

  DevInst dev = cam.KvCam_OpenFirst(0);
  ASSERT_NE(dev, 0u);
  ASSERT_EQ(cam.KvCam_ResetToRomAndReopen(&dev, 0, kWaitMs), 1);
  const uint8_t data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // On SPI flash the write protection bits are in the status register, so it is set to 0 before
  // data is written.
  ASSERT_EQ(cam.KvCam_SPI_SF_WriteSr(0, 0), 1);
  ASSERT_EQ(cam.KvCam_SPI_SF_Write(0x100, sizeof data, data, nullptr, nullptr, 0), 1);
  // Everything that uses the station is released in the same order as in TearDown. Once the
  // station is gone, only its file can still hold the 16 bytes.
  cam.KvCam_Close();
  cam.KvCam_SetEnvironment({});
  m_monitor.reset();
  m_clock.reset();
  m_station.reset();

  std::vector<CSimCameraSpec> specs;
  std::string error;
  ASSERT_TRUE(ParseSimCameras("VTX7372", specs, error));
  // The new station uses the same directory, so its first camera takes up camera-1.bin again. One
  // camera is enough here, since no other file is looked at.
  m_station = CSimStation::Create(specs, m_dir.string(), error);
  ASSERT_TRUE(m_station) << error;
  uint8_t back[16] = {};
  // Peek looks into the storage directly, so the check does not depend on a working command path.
  m_station->Camera(0).Storage().Peek(0x100, back);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 16), std::vector<uint8_t>(data, data + 16));
}

// Two identical cameras on one hub, built from a controller configuration, with the transfers
// of the second recorded.
class CCameraBusTest : public ::testing::Test {
 protected:
  // Every test of this fixture has to call Build, as TearDown uses camera 1. Indexes count from 0
  // and ports from 1, so camera 1 is the one on port 2, and its twin on port 1 comes first in the
  // list.
  void Build(const CSimControllerConfig& config, int selection = 0) {
    const size_t hub = m_bus.AddHub("1-1", 3);
    for (uint8_t port = 1; port <= 2; ++port) {
      auto controller = std::make_shared<CSimController>(
          &m_clock, std::make_unique<CSimSpiFlash>(&m_clock), config);
      m_bus.AddCamera(hub, port, controller);
    }
    // The observer holds a pointer to this fixture, so TearDown takes it off again.
    m_bus.Camera(1).SetTransferObserver(
        [this](const CSimTransfer& t, const TransferResult&) { m_transfers.push_back(t); });
    m_monitor = m_bus.CreateMonitor();
    CCamEnvironment env;
    env.enumerator = &m_bus.Enumerator();
    env.monitor = m_monitor.get();
    env.commandLock = m_lock.get();
    env.transportSelection = selection;
    cam.KvCam_SetEnvironment(env);
  }
  void TearDown() override {
    cam.KvCam_SetEnvironment({});
    m_bus.Camera(1).SetTransferObserver(nullptr);
  }
  // The first transfer after `from` that sends a reset.
  std::optional<CSimTransfer> ResetTransfer(size_t from) {
    for (size_t i = from; i < m_transfers.size(); ++i) {
      const CSimTransfer& t = m_transfers[i];
      // On the extension unit a reset is a command block of class 0 with opcode 7, 8 or 9.
      if (t.isCommandBlock && t.command.cls == 0 && t.command.opcode >= 7 && t.command.opcode <= 9)
        return t;
      // As a vendor request a reset goes from host to device, so the direction bit 0x80 must be
      // clear. Request 0x01 is the older form and 0x20 to 0x22 the newer; a read with the same
      // request number is passed over.
      if (t.IsVendorRequest() && !(t.bmRequestType & 0x80) &&
          (t.bRequest == 0x01 || (t.bRequest >= 0x20 && t.bRequest <= 0x22)))
        return t;
    }
    return std::nullopt;
  }

  CVirtualClock m_clock;
  // Declared after the clock it refers to, so it is destroyed before that clock.
  CScopedClock m_scopedClock{m_clock};
  std::unique_ptr<ICommandLock> m_lock = CreateInProcessCommandLock();
  CSimBus m_bus;
  std::unique_ptr<IDeviceMonitor> m_monitor;
  std::vector<CSimTransfer> m_transfers;
  // Declared last and so destroyed first, while the bus, the monitor and the lock it was given
  // still exist.
  CKvCam cam;
};

// Which vendor requests the camera understands. With neither, the extension unit is the only way
// left to reach it; the name becomes the end of the test's name.
struct CResetWire {
  const char* name;
  bool v1;
  bool v2;
};

class CResetWireTest : public CCameraBusTest, public ::testing::WithParamInterface<CResetWire> {};

TEST_P(CResetWireTest, ResetGoesOutOnTheCamerasOwnPathAndTheCameraIsFoundAgain) {
  CSimControllerConfig config;
  config.vendorRequestsV1 = GetParam().v1;
  config.vendorRequestsV2 = GetParam().v2;
  Build(config);
  DevInst dev = cam.KvCam_OpenFirst(1);
  ASSERT_NE(dev, 0u);
  EXPECT_EQ(cam.CurrentCamera()->Caps().vendorRequestV2, GetParam().v2 ? 1u : 0u);
  // The older requests are recorded only when the newer ones are missing: a camera that has both
  // shows V2 as 1 and V1 as 0.
  EXPECT_EQ(cam.CurrentCamera()->Caps().vendorRequestV1, GetParam().v1 && !GetParam().v2);

  // The number of transfers so far is where the search for the reset starts, so requests sent
  // while opening cannot be taken for it.
  size_t mark = m_transfers.size();
  ASSERT_EQ(cam.KvCam_ResetToRomAndReopen(&dev, 0, kWaitMs), 1);
  EXPECT_EQ(m_bus.Camera(1).CodeMode(), SimCodeMode::kRom);
  const std::optional<CSimTransfer> rom = ResetTransfer(mark);
  ASSERT_TRUE(rom);
  mark = m_transfers.size();
  ASSERT_EQ(cam.KvCam_ResetToUpdateFWAndReopen(&dev, 0, 0, kWaitMs), 1);
  const std::optional<CSimTransfer> update = ResetTransfer(mark);
  ASSERT_TRUE(update);
  // The newer form has a request number for each kind of reset, 0x22 for ROM and 0x20 for the
  // update. The older form uses 0x01 for both and tells them apart by wIndex, 9 or 7, the same
  // numbers that are the opcodes on the extension unit.
  if (GetParam().v2) {
    EXPECT_EQ(rom->bRequest, 0x22);
    EXPECT_EQ(update->bRequest, 0x20);
    EXPECT_EQ(update->wValue, 0);
  } else if (GetParam().v1) {
    EXPECT_EQ(rom->bRequest, 0x01);
    EXPECT_EQ(rom->wIndex, 9);
    EXPECT_EQ(update->wIndex, 7);
    EXPECT_EQ(update->wValue, 0);
  } else {
    EXPECT_TRUE(rom->isCommandBlock);
    EXPECT_EQ(rom->command.opcode, 9);
    EXPECT_EQ(update->command.opcode, 7);
    // A camera reached only through its extension unit takes 0 and 1 the other way round.
    EXPECT_EQ(update->command.address, 1);
  }
  EXPECT_EQ(cam.KvCam_GetDevInst(), dev);
  uint8_t status[104] = {};
  EXPECT_EQ(cam.KvCam_GetDevStatus(status, 0), 1);
}

// The name function gives readable endings in place of numbers; they have to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Paths, CResetWireTest,
                         ::testing::Values(CResetWire{"V2", true, true},
                                           CResetWire{"V1", true, false},
                                           CResetWire{"ExtUnit", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The camera's ROM presents another PID, REV and strings than its code: after each reset the
// identity is the one of the device that came back.
TEST_F(CCameraBusTest, IdentityAfterAResetIsTheReturnedDevices) {
  CSimControllerConfig config;
  config.descriptors.identity.productId = 0x2222;
  config.descriptors.identity.bcdDevice = 0x0301;
  config.descriptors.identity.manufacturer = "Code Maker";
  config.descriptors.identity.serialNumber = "CODE-1";
  // A copy of the code's identity with four fields changed, so the vendor ID is the same in both.
  CSimUsbIdentity rom = config.descriptors.identity;
  rom.productId = 0x1111;
  rom.bcdDevice = 0x0100;
  rom.manufacturer = "Rom Maker";
  rom.serialNumber = "ROM-1";
  config.romIdentity = rom;
  Build(config);
  // The camera starts out running its code, so the first identity read is the code's and not the
  // ROM's.
  m_bus.Camera(1).SetCodeMode(SimCodeMode::kCache);
  DevInst dev = cam.KvCam_OpenFirst(1);
  ASSERT_NE(dev, 0u);
  // A fatal assertion in the lambda leaves only the lambda; the test itself goes on after it.
  auto expectIdentity = [this](uint16_t pid, uint16_t rev, const char* maker, const char* serial) {
    uint16_t vid = 0, gotPid = 0, gotRev = 0;
    std::string manufacturer, text;
    ASSERT_EQ(cam.KvCam_GetIds(&vid, &gotPid, &gotRev, &manufacturer), 1);
    EXPECT_EQ(gotPid, pid);
    EXPECT_EQ(gotRev, rev);
    EXPECT_EQ(manufacturer, maker);
    ASSERT_EQ(cam.KvCam_GetManufacturer(&text), 1);
    EXPECT_EQ(text, maker);
    ASSERT_EQ(cam.KvCam_GetSerialNumber(&text), 1);
    EXPECT_EQ(text, serial);
  };
  expectIdentity(0x2222, 0x0301, "Code Maker", "CODE-1");
  ASSERT_EQ(cam.KvCam_ResetToUpdateFWAndReopen(&dev, 0, 0, kWaitMs), 1);
  // Here the reset leaves the camera in ROM, which is made sure of before the ROM's identity is
  // expected.
  ASSERT_EQ(m_bus.Camera(1).CodeMode(), SimCodeMode::kRom);
  expectIdentity(0x1111, 0x0100, "Rom Maker", "ROM-1");
}

TEST_F(CCameraBusTest, StatusOfAnyPathAndTheIdentityTexts) {
  CSimControllerConfig config;
  config.descriptors.bulkStreaming = true;
  config.descriptors.identity.serialNumber = "SN-0042";
  Build(config);
  const DevInst dev = cam.KvCam_OpenFirst(1);
  ASSERT_NE(dev, 0u);
  uint8_t status[104] = {};
  size_t mark = m_transfers.size();
  ASSERT_EQ(cam.KvCam_GetDevStatusAny(dev, status, 0, 0), 1);
  // The second-generation requests come first on a camera that has them.
  EXPECT_TRUE(m_transfers.at(mark).IsVendorRequest());
  // at() throws when no transfer was recorded, so a status served without asking the camera would
  // fail the test.
  EXPECT_EQ(m_transfers.at(mark).bRequest, 0x07);
  mark = m_transfers.size();
  // The third argument, now 1, sends the same question over the extension unit instead, as a
  // command block.
  ASSERT_EQ(cam.KvCam_GetDevStatusAny(dev, status, 1, 0), 1);
  EXPECT_TRUE(m_transfers.at(mark).isCommandBlock);
  EXPECT_EQ(m_transfers.at(mark).command.opcode, 0xCD);
  std::string serial;
  ASSERT_EQ(cam.KvCam_GetSerialNumber(&serial), 1);
  EXPECT_EQ(serial, "SN-0042");
  EXPECT_EQ(cam.KvCam_HasBulkEndpoint(dev), 1);
  // Device 0 stands for no device and has no bulk endpoint, even while a camera that has one is
  // open.
  EXPECT_EQ(cam.KvCam_HasBulkEndpoint(0), 0);
}

TEST_F(CCameraBusTest, ResetAnsweredNotReadyIsRepeated) {
  Build({});
  DevInst dev = cam.KvCam_OpenFirst(1);
  ASSERT_NE(dev, 0u);
  CSimFault fault;
  // 0x22 is the ROM reset of the newer requests, which this camera uses. Three of them are
  // answered not ready, so the reset succeeds only if it is sent at least a fourth time.
  fault.match = SimMatchVendorRequest(0x22);
  fault.count = 3;
  fault.error = kSysNotReady;
  m_bus.Camera(1).InjectFault(fault);
  ASSERT_EQ(cam.KvCam_ResetToRomAndReopen(&dev, 0, kWaitMs), 1);
  EXPECT_EQ(m_bus.Camera(1).CodeMode(), SimCodeMode::kRom);
}

TEST_F(CCameraBusTest, OpenWaitsForACameraWakingUpButNotForEver) {
  Build({});
  CSimFault asleep;
  // Descriptor type 1 is the USB device descriptor. The first three reads of it fail and a later
  // one succeeds.
  asleep.match = SimMatchDescriptor(1);
  asleep.count = 3;
  asleep.error = kSysNotReady;
  m_bus.Camera(0).InjectFault(asleep);
  uint64_t start = m_clock.NowMs();
  EXPECT_NE(cam.KvCam_OpenFirst(0), 0u);
  EXPECT_GE(m_clock.NowMs() - start, 3u * 200u);  // three 200 ms steps
  cam.KvCam_Close();

  // A count of 0 sets no limit: the fault answers every read. Opening then has to give up within
  // 5500 ms and leave no camera current.
  asleep.count = 0;  // never wakes up
  m_bus.Camera(0).InjectFault(asleep);
  start = m_clock.NowMs();
  EXPECT_EQ(cam.KvCam_OpenFirst(0), 0u);
  EXPECT_LE(m_clock.NowMs() - start, 5500u);
  EXPECT_EQ(cam.KvCam_GetDevInst(), 0u);
}

TEST_F(CCameraBusTest, MipiModeFromTheInterfaceModeText) {
  struct Case {
    std::array<uint8_t, 8> text;
    int mode;
  };
  // The first two texts give modes 1 and 2. The third differs from the second only in its last
  // byte, X in place of 0, and gives mode 0, so the closing zero is part of the comparison.
  const Case cases[] = {{{'M', 'I', 'P', 'I', ' ', 'I', 'O', 0}, 1},
                        {{'M', 'I', 'P', 'I', 'S', 'I', 'M', 0}, 2},
                        {{'M', 'I', 'P', 'I', 'S', 'I', 'M', 'X'}, 0}};
  for (const Case& c : cases) {
    CSimControllerConfig config;
    config.interfaceModeText = c.text;
    CSimBus bus;
    bus.AddCamera(bus.AddHub("1-1"), 1,
                  std::make_shared<CSimController>(
                      &m_clock, std::make_unique<CSimSpiFlash>(&m_clock), config));
    CCamEnvironment env;
    env.enumerator = &bus.Enumerator();
    env.commandLock = m_lock.get();
    cam.KvCam_SetEnvironment(env);
    ASSERT_NE(cam.KvCam_OpenFirst(0), 0u);
    EXPECT_EQ(cam.KvCam_GetMipiMode(), c.mode);
    // The bus belongs to this turn of the loop, so CKvCam has to let go of it before the next one.
    cam.KvCam_SetEnvironment({});
  }
  // The loop used buses of its own; this call only gives TearDown the camera it needs.
  Build({});
}

TEST_F(CCameraBusTest, FunctionOtherThanTheFirstInterfaceIsNotOpened) {
  for (int selection : {0, 1}) {
    SCOPED_TRACE(selection);
    CSimController controller(&m_clock, std::make_unique<CSimSpiFlash>(&m_clock));
    CSimBus bus;
    UsbCameraFunction f;
    // Any interface but 0 is not the first function of the device. All else about it is made to
    // look usable, so the number alone decides.
    f.interfaceNumber = 2;
    f.locationPath = "1-4";
    f.ancestors = {{bus.Enumerator().HandleFor("sim:1-4"), "sim:1-4"}};
    f.underRootHub = true;
    f.deviceNumber = 9;
    f.videoNode = "/dev/video9";
    const DevInst devInst =
        bus.Enumerator().Plug(f, std::make_shared<CSimUsbDevice>(controller),
                              std::make_shared<CSimExtensionUnitControl>(controller));
    CCamEnvironment env;
    env.enumerator = &bus.Enumerator();
    env.commandLock = m_lock.get();
    env.transportSelection = selection;
    cam.KvCam_SetEnvironment(env);
    EXPECT_EQ(cam.KvCam_OpenFirst(0), 0u);
    if (selection == 1) {
      // It qualifies over the camera driver, but is not the camera's first function.
      ASSERT_EQ(cam.KvCam_CreateCamera(devInst), 0u);
      // The preceding call reports success with 0, while the open calls use 0 for failure.
      // Qualifying and being rejected are separate answers: the function works, yet it is marked
      // as one not to be used, and OpenByIndex then leaves it closed.
      EXPECT_EQ(cam.KvCam_Qualify(), 1);
      EXPECT_EQ(cam.KvCam_IsRejected(), 1);
      cam.KvCam_Close();
      int index = 0;
      EXPECT_EQ(cam.KvCam_OpenByIndex(&index), 0u);
      EXPECT_EQ(cam.KvCam_GetDevInst(), 0u);
    }
    cam.KvCam_SetEnvironment({});
  }
  // As in the test before, TearDown needs the fixture's own bus to hold camera 1.
  Build({});
}

TEST_F(CCameraLayerTest, StorageFilesStartErasedForTheirKind) {
  SetUpStation("VTX7372:otp, VTX7357, VTX7372:mtp", 0);
  struct Case {
    const char* file;
    SimStorageKind kind;
    uint8_t erased;
  };
  // Unwritten OTP reads as 0x00, while EEPROM and MTP read as 0xFF, so an empty file cannot be
  // filled with one value for every kind.
  const Case cases[] = {{"camera-1.bin", SimStorageKind::kOtp, 0x00},
                        {"camera-2.bin", SimStorageKind::kEeprom16, 0xFF},
                        {"camera-3.bin", SimStorageKind::kMtp, 0xFF}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].file);
    EXPECT_EQ(m_station->Camera(i).Storage().Kind(), cases[i].kind);
    const std::filesystem::path file = m_dir / "sim" / cases[i].file;
    const uint32_t size = m_station->Camera(i).Storage().Size();
    ASSERT_EQ(std::filesystem::file_size(file), size);
    std::vector<uint8_t> bytes(size);
    std::ifstream(file, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), size);
    // The count equals the size only when every byte has the erased value.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), cases[i].erased), static_cast<long>(size));
  }
  EXPECT_EQ(cam.KvCam_GetCount(), 3u);
}

TEST(ResetIdentificationTest, CodesThatNeedNoBootHint) {
  struct Case {
    uint8_t b0, b1;
    bool skips;
  };
  // Several pairs sit on either side of a limit: 0x14 with 0x1F skips the hint, but with 0x20 it
  // does not. In the same way 0x01 with 0x10 skips it and 0x03 with 0x10 does not.
  const Case cases[] = {{0x80, 0x00, true}, {0x82, 0x00, false}, {0x86, 0x00, true},
                        {0x01, 0x10, true}, {0x03, 0x10, false}, {0x00, 0x70, true},
                        {0x14, 0x1F, true}, {0x14, 0x20, false}, {0x00, 0xD0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << int(c.b0) << " " << int(c.b1));
    EXPECT_EQ(ResetSkipsBootHint(c.b0, c.b1), c.skips);
  }
  // The high half of the second byte is put above the whole first byte: 0xB5 gives 0xB0, and with
  // 0x13 that makes 0xB013. The coarse code also drops the low half of the first byte, which gives
  // 0xB010.
  EXPECT_EQ(ResetIdCode(0x13, 0xB5), 0xB013u);
  EXPECT_EQ(ResetCoarseCode(0x13, 0xB5), 0xB010u);
}

TEST(SimCamerasTest, ParsesTheCameraList) {
  struct Case {
    const char* value;
    bool ok;
    size_t count;
    SimStorageKind firstStorage;
  };
  // A slash is part of a name and a comma separates cameras, so the first value is one camera.
  // Blanks and letter case do not matter, and SPI flash is the storage when none is named. An
  // unknown storage, an unknown camera and an empty list are errors.
  const Case cases[] = {
      {"VTX7368/7372", true, 1, SimStorageKind::kSpiFlash},
      {" vtx7372 , VTX7372:eeprom16 ", true, 2, SimStorageKind::kSpiFlash},
      {"VTX7372:EEPROM8", true, 1, SimStorageKind::kEeprom8},
      {"VTX7372:mtp", true, 1, SimStorageKind::kMtp},
      {"VTX7372:otp", true, 1, SimStorageKind::kOtp},
      {"VTX7372:tape", false, 0, SimStorageKind::kSpiFlash},
      {"VTX9999", false, 0, SimStorageKind::kSpiFlash},
      {"", false, 0, SimStorageKind::kSpiFlash},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::vector<CSimCameraSpec> specs;
    std::string error;
    EXPECT_EQ(ParseSimCameras(c.value, specs, error), c.ok);
    // A refused list has to come with a message; its count and storage in the table are
    // placeholders that are not looked at.
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    ASSERT_EQ(specs.size(), c.count);
    EXPECT_EQ(specs[0].storage, c.firstStorage);
  }
}
}  // namespace
