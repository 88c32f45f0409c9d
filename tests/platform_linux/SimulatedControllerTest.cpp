/*
 * Runs the same qualification exchange against a simulated controller along two routes: control
 * transfers on a claimed USB interface, and queries on the video node, which need no claim. Each
 * test starts from the one camera the fixture plugs in, writes a command to one extension unit
 * control and then reads the answer from another. Both routes must yield the same bytes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/VendorIdentity.h"
#include "platform/DeviceEnumerator.h"
#include "platform/SystemError.h"
#include "sim/controller/SimController.h"
#include "sim/controller/SimSpiFlash.h"
#include "sim/controller/SimUsbDevice.h"
#include "sim/controller/SimVendorCommand.h"
#include "tests/platform_linux/EmulatedKernelTest.h"

namespace {
// The tests compare this whole vector with 8-byte buffers, so it must be exactly 8 bytes long to
// match.
const std::vector<uint8_t> kQualification(kQualificationText.begin(), kQualificationText.end());

// The simulated controller behind the emulated kernel: libusb, usbfs and V4L2 carry the
// requests the camera layer sends, as they would to a real camera.
class SimulatedControllerTest : public CEmulatedKernelTest {
 protected:
  void SetUp() override {
    CEmulatedKernelTest::SetUp();
    m_controller =
        std::make_unique<CSimController>(nullptr, std::make_unique<CSimSpiFlash>(nullptr));
    m_usbAdapter = std::make_unique<CSimUsbDevice>(*m_controller);
    // The root hub comes first because Plug looks up usb1 as the parent of 1-1 and throws when it
    // is absent.
    Testbed().AddRootHub(1, "5000");
    Testbed().Plug(
        {.location = "1-1", .deviceNumber = 2, .product = "Sim Camera", .usb = m_usbAdapter.get()});
    m_enumerator = CreateDeviceEnumerator();
    auto list = m_enumerator->ListCameraFunctions();
    // A failed assertion leaves SetUp before list[0] is read, and GoogleTest then skips the test
    // body.
    ASSERT_EQ(list.size(), 1u);
    m_function = list[0];
  }

  uint8_t UnitId() const { return m_controller->Config().descriptors.extensionUnitId; }

  std::unique_ptr<CSimController> m_controller;
  std::unique_ptr<CSimUsbDevice> m_usbAdapter;
  std::unique_ptr<IDeviceEnumerator> m_enumerator;
  UsbCameraFunction m_function;
};
}  // namespace

TEST_F(SimulatedControllerTest, QualifiesThroughTheClaimedInterfaceAndAnswersVendorRequests) {
  EXPECT_EQ(m_function.vendorId, m_controller->Config().descriptors.identity.vendorId);
  EXPECT_EQ(m_function.hubSpeedClass, 3u);
  std::unique_ptr<IUsbDevice> usb;
  ASSERT_EQ(m_enumerator->OpenUsbDevice(m_function, usb), kSysOk);
  // The claim must precede the class requests below, since usbfs refuses them while the camera
  // driver holds the interface.
  ASSERT_EQ(usb->ClaimInterface(kSimVideoControlInterface), kSysOk);

  const uint16_t index = uint16_t(UnitId() << 8 | kSimVideoControlInterface);
  uint8_t command[8] = {kClassSystem, kOpDevQualify, 0, 0, 8, 0, 0, 0};
  ASSERT_TRUE(
      usb->ControlTransfer(0x21, kUvcSetCur, kSelectorCommand << 8, index, command, 8, 5000).ok());
  std::vector<uint8_t> answer(8);
  ASSERT_TRUE(
      usb->ControlTransfer(0xA1, kUvcGetCur, kSelectorData << 8, index, answer.data(), 8, 5000)
          .ok());
  EXPECT_EQ(answer, kQualification);

  // Block 3 of the status record through a second-generation vendor request.
  std::vector<uint8_t> block(8);
  TransferResult r = usb->ControlTransfer(0xC0, 0x07, 3, 0, block.data(), 8, 5000);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.transferred, 8u);
  EXPECT_EQ(block, kQualification);
  usb->ReleaseInterface(kSimVideoControlInterface);
  // Releasing the interface must also hand it back to the camera driver, or the video node would
  // stay unusable.
  EXPECT_TRUE(Testbed().Usbfs("1-1").IsBound(kSimVideoControlInterface));
}

TEST_F(SimulatedControllerTest, QualifiesThroughTheVideoNode) {
  std::unique_ptr<IExtensionUnitControl> unit;
  ASSERT_EQ(m_enumerator->OpenExtensionUnit(m_function, unit), kSysOk);
  uint8_t command[8] = {kClassSystem, kOpDevQualify, 0, 0, 8, 0, 0, 0};
  ASSERT_TRUE(unit->Query(UnitId(), kSelectorCommand, kUvcSetCur, command, 8).ok());
  std::vector<uint8_t> answer(8);
  ASSERT_TRUE(unit->Query(UnitId(), kSelectorData, kUvcGetCur, answer.data(), 8).ok());
  EXPECT_EQ(answer, kQualification);

  // The device leaves the bus: the node fails as uvcvideo's does once the device is gone.
  Testbed().Unplug("1-1");
  // The testbed keeps the handler of an unplugged video node alive, so the unit opened earlier
  // gets an error answer instead of reaching a destroyed object.
  EXPECT_EQ(unit->Query(UnitId(), kSelectorData, kUvcGetCur, answer.data(), 8).error,
            kSysDeviceNotConnected);
}
