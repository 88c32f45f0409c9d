// The camera layer over the real backends (libudev, libusb, V4L2) against the emulated
// kernel, with the simulated controller answering.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/Clock.h"
#include "platform/CommandLock.h"
#include "platform/DeviceEnumerator.h"
#include "sim/VirtualClock.h"
#include "sim/controller/SimController.h"
#include "sim/controller/SimSpiFlash.h"
#include "sim/controller/SimUsbDevice.h"
#include "tests/platform_linux/EmulatedKernelTest.h"
#include "transport/KvCam.h"

namespace {
class CameraLayerEmulatedTest : public CEmulatedKernelTest {
 protected:
  void SetUp() override {
    CEmulatedKernelTest::SetUp();
    m_enumerator = CreateDeviceEnumerator();
    m_lock = CreateInProcessCommandLock();
  }
  void Build(const CSimControllerConfig& config = {}) {
    m_controller =
        std::make_unique<CSimController>(nullptr, std::make_unique<CSimSpiFlash>(nullptr), config);
    m_usb = std::make_unique<CSimUsbDevice>(*m_controller);
    Testbed().AddRootHub(1, "480");
    Testbed().Plug(
        {.location = "1-3", .deviceNumber = 4, .product = "Sim Camera", .usb = m_usb.get()});
  }
  void TearDown() override {
    cam.KvCam_SetEnvironment({});
    CEmulatedKernelTest::TearDown();
  }

  void Attach(int selection) {
    CCamEnvironment env;
    env.enumerator = m_enumerator.get();
    env.commandLock = m_lock.get();
    env.transportSelection = selection;
    cam.KvCam_SetEnvironment(env);
  }

  CVirtualClock m_virtualClock;
  CScopedClock m_clock{m_virtualClock};
  CKvCam cam;
  std::unique_ptr<CSimController> m_controller;
  std::unique_ptr<CSimUsbDevice> m_usb;
  std::unique_ptr<IDeviceEnumerator> m_enumerator;
  std::unique_ptr<ICommandLock> m_lock;
};

TEST_F(CameraLayerEmulatedTest, ListsAndOpensTheCameraOnEitherPath) {
  Build();
  for (int selection : {0, 1}) {
    SCOPED_TRACE(selection);
    Attach(selection);
    std::vector<UsbCameraFunction> list;
    uint32_t count = 0;
    ASSERT_EQ(cam.KvCam_ListDevice(&list, &count, 1), 0u);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(list[0].locationPath, "1-3");
    const DevInst dev = cam.KvCam_OpenFirst(0);
    ASSERT_NE(dev, 0u);
    EXPECT_EQ(cam.KvCam_Qualify(), 1);
    uint8_t id[2] = {};
    ASSERT_EQ(cam.KvCam_ReadMem(0xFE21, 2, id, nullptr, nullptr, 0), 1);
    EXPECT_EQ(id[0], m_controller->Config().family->idByte0);
    EXPECT_EQ(id[1], m_controller->Config().family->idByte1);
    uint16_t vid = 0, pid = 0, rev = 0;
    ASSERT_EQ(cam.KvCam_GetIds(&vid, &pid, &rev, nullptr), 1);
    EXPECT_EQ(vid, m_controller->Config().descriptors.identity.vendorId);
    if (selection == 0) {
      // The USB path holds the control interface while the camera is open.
      EXPECT_FALSE(Testbed().Usbfs("1-3").IsBound(kSimVideoControlInterface));
    }
    cam.KvCam_Close();
    EXPECT_TRUE(Testbed().Usbfs("1-3").IsBound(kSimVideoControlInterface));
  }
}

// A camera left with a data control of 64 bytes: uvcvideo refuses any other size, so the
// carrier asks the length before it moves data.
TEST_F(CameraLayerEmulatedTest, CameraStackPathUsesTheDataControlLengthTheCameraHas) {
  CSimControllerConfig config;
  config.dataControlSize = 64;
  Build(config);
  Attach(1);
  ASSERT_NE(cam.KvCam_OpenFirst(0), 0u);
  EXPECT_EQ(cam.KvCam_Qualify(), 1);
  uint8_t id[2] = {};
  ASSERT_EQ(cam.KvCam_ReadMem(0xFE21, 2, id, nullptr, nullptr, 0), 1);
  EXPECT_EQ(id[0], m_controller->Config().family->idByte0);
  std::vector<uint8_t> status(104);
  EXPECT_EQ(cam.KvCam_GetDevStatus(status.data(), 0), 1);
  // The size it has is the size in use; another one is not taken.
  uint16_t size = 64;
  EXPECT_EQ(cam.KvCam_ChangeDataControlSize(0, &size), 1);
  size = 8;
  EXPECT_EQ(cam.KvCam_ChangeDataControlSize(0, &size), 0);
  EXPECT_EQ(size, 64);
}
}  // namespace
