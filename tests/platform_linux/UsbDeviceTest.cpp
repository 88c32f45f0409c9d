/*
 * Checks the USB device backend against a scripted camera behind emulated usbfs: what transfers
 * return, how failures map to system errors, and how claiming an interface moves it between the
 * camera driver and the caller. The fixture plugs in one camera with its driver bound and opens it
 * without claiming anything. Tests then compare three views of the same action: the result the
 * caller gets, the binding and claim state in usbfs, and the log kept by usbfs or the camera.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/DeviceEnumerator.h"
#include "platform/SystemError.h"
#include "tests/platform_linux/EmulatedKernelTest.h"
#include "tests/platform_linux/ScriptedCamera.h"

namespace {
// What changed hands, without the driver queries libusb makes on its way.
std::vector<std::string> DriverChanges(CUsbfsIoctlHandler& usbfs) {
  std::vector<std::string> changes;
  // Finding the word at position 0 makes this a prefix test, so the order of the remaining lines
  // is kept and can be compared exactly.
  for (const std::string& line : usbfs.DriverLog())
    if (line.rfind("GETDRIVER", 0) != 0) changes.push_back(line);
  return changes;
}

class UsbDeviceTest : public CEmulatedKernelTest {
 protected:
  void SetUp() override {
    CEmulatedKernelTest::SetUp();
    Testbed().AddRootHub(1, "480");
    Testbed().Plug({.location = "1-2", .deviceNumber = 4, .usb = &m_camera});
    m_enumerator = CreateDeviceEnumerator();
    auto list = m_enumerator->ListCameraFunctions();
    ASSERT_EQ(list.size(), 1u);
    m_function = list[0];
    ASSERT_EQ(m_enumerator->OpenUsbDevice(m_function, m_usb), kSysOk);
    // Reached only when the open succeeded, so the tests can use m_usb without checking it again.
    ASSERT_NE(m_usb, nullptr);
  }

  TransferResult Transfer(uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                          std::vector<uint8_t>& data, uint32_t timeoutMs = 1000) {
    // The vector's size is the requested length, so callers size it to what they expect to read,
    // at most 65535 bytes.
    return m_usb->ControlTransfer(type, request, value, index, data.data(), uint16_t(data.size()),
                                  timeoutMs);
  }

  // Members are destroyed in reverse order, so the open device goes before the camera that answers
  // it.
  CScriptedCamera m_camera;
  std::unique_ptr<IDeviceEnumerator> m_enumerator;
  UsbCameraFunction m_function;
  std::unique_ptr<IUsbDevice> m_usb;
};
}  // namespace

TEST_F(UsbDeviceTest, ReadsDescriptorsAndCarriesVendorRequests) {
  std::vector<uint8_t> device(18);
  TransferResult r = Transfer(0x80, 6, 0x0100, 0, device);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.transferred, 18u);
  EXPECT_EQ(device, m_camera.DeviceDescriptor());

  std::vector<uint8_t> config(m_camera.ConfigurationDescriptor().size());
  ASSERT_TRUE(Transfer(0x80, 6, 0x0200, 0, config).ok());
  EXPECT_EQ(config, m_camera.ConfigurationDescriptor());

  std::vector<uint8_t> product(255);
  // Type 3, index 2 is the product string, and 0x0409 is the language the camera lists. The 255
  // bytes asked for come back as 24: a 2-byte header and two bytes for each of 11 characters.
  r = Transfer(0x80, 6, 0x0302, 0x0409, product);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.transferred, 2u + 2 * std::string("Test Camera").size());

  // A vendor request needs no claim; what goes out comes back.
  std::vector<uint8_t> out = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  ASSERT_TRUE(Transfer(0x40, 0x24, 0, 0xFE21, out).ok());
  std::vector<uint8_t> in(9);
  r = Transfer(0xC0, 0x25, 0, 0xFE21, in);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.transferred, 9u);
  EXPECT_EQ(in, out);
  // The raw log is compared here, so even a driver query would fail the test: none of these
  // transfers may touch the driver.
  EXPECT_EQ(Testbed().Usbfs("1-2").DriverLog(), std::vector<std::string>{});
}

TEST_F(UsbDeviceTest, ReportsFailedTransfersAsSystemErrors) {
  std::vector<uint8_t> one(1);
  EXPECT_EQ(Transfer(0xC0, CScriptedCamera::kStallRequest, 0, 0, one).error, kSysGenFailure);
  // The short time limit keeps the test quick, as this request gets no answer.
  EXPECT_EQ(Transfer(0xC0, CScriptedCamera::kSilentRequest, 0, 0, one, 20).error, kSysSemTimeout);
  // The device still answers after a time-out.
  std::vector<uint8_t> device(18);
  EXPECT_TRUE(Transfer(0x80, 6, 0x0100, 0, device).ok());

  Testbed().Unplug("1-2");
  // The device was opened before the unplug, so this covers a handle that outlives its camera.
  EXPECT_EQ(Transfer(0x80, 6, 0x0100, 0, device).error, kSysDeviceNotConnected);
  EXPECT_EQ(m_usb->ClaimInterface(0), kSysDeviceNotConnected);
}

TEST_F(UsbDeviceTest, ClaimDetachesTheCameraDriverAndReleaseGivesItBack) {
  CUsbfsIoctlHandler& usbfs = Testbed().Usbfs("1-2");
  // Class requests to the control interface: SET_CUR and GET_CUR on the command control.
  const uint16_t index = CScriptedCamera::kUnitId << 8 | CScriptedCamera::kControlInterface;
  ASSERT_EQ(m_usb->ClaimInterface(0), kSysOk);
  EXPECT_FALSE(usbfs.IsBound(0));
  EXPECT_TRUE(usbfs.IsClaimed(0));
  std::vector<uint8_t> command = {0x00, 0xD0, 0, 0, 0, 0, 0, 0};
  // The command control is 8 bytes long and the camera rejects a SET_CUR of another size. It
  // stores what it accepts, so the GET_CUR below must return the same bytes.
  EXPECT_TRUE(Transfer(0x21, kUvcSetCur, 10 << 8, index, command).ok());
  std::vector<uint8_t> status(8);
  EXPECT_TRUE(Transfer(0xA1, kUvcGetCur, 10 << 8, index, status).ok());
  EXPECT_EQ(status, command);
  std::vector<uint8_t> length(2);
  EXPECT_TRUE(Transfer(0xA1, kUvcGetLen, 11 << 8, index, length).ok());
  // The length travels low byte first, so the default of 64 arrives as {64, 0}.
  EXPECT_EQ(length, (std::vector<uint8_t>{64, 0}));

  m_usb->ReleaseInterface(0);
  EXPECT_TRUE(usbfs.IsBound(0));
  EXPECT_FALSE(usbfs.IsClaimed(0));
  // The order matters: the driver must let go before the claim, and the claim must end before the
  // driver can take the interface back.
  EXPECT_EQ(DriverChanges(usbfs),
            (std::vector<std::string>{"DISCONNECT 0", "CLAIM 0", "RELEASE 0", "CONNECT 0"}));

  // A device closed while it holds the interface gives the driver back too.
  ASSERT_EQ(m_usb->ClaimInterface(0), kSysOk);
  EXPECT_FALSE(usbfs.IsBound(0));
  // There is no explicit release here, so the destructor has to do both steps.
  m_usb.reset();
  EXPECT_TRUE(usbfs.IsBound(0));
  EXPECT_FALSE(usbfs.IsClaimed(0));
}

TEST_F(UsbDeviceTest, ClaimOfAnInterfaceWithoutDriverDetachesNothing) {
  CScriptedCamera unbound;
  Testbed().Plug({.location = "1-3", .deviceNumber = 9, .driverBound = false, .usb = &unbound});
  auto list = m_enumerator->ListCameraFunctions();
  ASSERT_EQ(list.size(), 2u);
  std::unique_ptr<IUsbDevice> usb;
  // The new camera is expected second in the list, after the one at 1-2 from the fixture.
  ASSERT_EQ(m_enumerator->OpenUsbDevice(list[1], usb), kSysOk);
  ASSERT_EQ(usb->ClaimInterface(0), kSysOk);
  usb->ReleaseInterface(0);
  EXPECT_FALSE(Testbed().Usbfs("1-3").IsBound(0));
  // With no driver to detach there must be none to reconnect, so the log lacks DISCONNECT and
  // CONNECT and the interface stays unbound after the release.
  EXPECT_EQ(DriverChanges(Testbed().Usbfs("1-3")),
            (std::vector<std::string>{"CLAIM 0", "RELEASE 0"}));
}

// usbfs refuses a class request to an interface that the camera driver holds (EBUSY at
// submission, which libusb reports as an I/O error); vendor requests need no claim.
TEST_F(UsbDeviceTest, ClassRequestToAnInterfaceTheCameraDriverHoldsIsRefused) {
  const uint16_t index = CScriptedCamera::kUnitId << 8 | CScriptedCamera::kControlInterface;
  // Counted just before the request, because plugging in and opening the camera may already have
  // logged transfers.
  const size_t before = m_camera.Log().size();
  std::vector<uint8_t> status(8);
  EXPECT_EQ(Transfer(0xA1, kUvcGetCur, 10 << 8, index, status).error, kSysGenFailure);
  EXPECT_EQ(m_camera.Log().size(), before);  // nothing reached the camera
  EXPECT_EQ(DriverChanges(Testbed().Usbfs("1-2")), std::vector<std::string>{"UNCLAIMED 0"});
  std::vector<uint8_t> in(1);
  // Nothing was written at index 0x10, so the camera answers with 0 bytes, which still counts as
  // success.
  EXPECT_TRUE(Transfer(0xC0, 0x25, 0, 0x10, in).ok());
  EXPECT_TRUE(Testbed().Usbfs("1-2").IsBound(0));
}

// Detaching the camera driver from the control interface takes the streaming interface and
// the video node with it; giving it back probes both again.
TEST_F(UsbDeviceTest, ClaimOfTheControlInterfaceTakesTheWholeFunctionFromTheCameraDriver) {
  CUsbfsIoctlHandler& usbfs = Testbed().Usbfs("1-2");
  std::unique_ptr<IExtensionUnitControl> unit;
  ASSERT_EQ(m_enumerator->OpenExtensionUnit(m_function, unit), kSysOk);
  uint8_t length[2] = {};
  // This query shows that the video node works before the claim, so the later failure can only
  // come from losing the driver.
  ASSERT_TRUE(unit->Query(CScriptedCamera::kUnitId, 10, kUvcGetLen, length, 2).ok());
  EXPECT_TRUE(usbfs.IsBound(1));

  ASSERT_EQ(m_usb->ClaimInterface(0), kSysOk);
  EXPECT_FALSE(usbfs.IsBound(0));
  EXPECT_FALSE(usbfs.IsBound(1));
  // The claim names interface 0 alone, yet the unit opened through the video node must now report
  // the device as gone.
  EXPECT_EQ(unit->Query(CScriptedCamera::kUnitId, 10, kUvcGetLen, length, 2).error,
            kSysDeviceNotConnected);

  m_usb->ReleaseInterface(0);
  EXPECT_TRUE(usbfs.IsBound(0));
  EXPECT_TRUE(usbfs.IsBound(1));
  // A fresh unit is opened after the release, because the earlier one belongs to the video node
  // that went away with the driver.
  std::unique_ptr<IExtensionUnitControl> again;
  ASSERT_EQ(m_enumerator->OpenExtensionUnit(m_function, again), kSysOk);
  EXPECT_TRUE(again->Query(CScriptedCamera::kUnitId, 10, kUvcGetLen, length, 2).ok());
}
