/*
 * Runs the real enumerator against emulated root hubs, hubs and cameras, and checks the records it
 * builds from them. The testbed is filled first and the enumerator then lists what is plugged in
 * at that moment. The handle in a record, devInst, is the key for asking again later, while the
 * device number belongs to one plug-in only. The tests cover a camera's place on the bus, what
 * survives a re-plug, and how the host controller sets the hub speed class.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/DeviceEnumerator.h"
#include "platform/SystemError.h"
#include "tests/platform_linux/EmulatedKernelTest.h"
#include "tests/platform_linux/ScriptedCamera.h"

using DeviceEnumeratorTest = CEmulatedKernelTest;

// One camera sits behind a hub with a bound driver, the other directly on a root hub with no
// driver and no product string, so the two records differ in nearly every field derived from the
// bus.
TEST_F(DeviceEnumeratorTest, ListsCameraFunctionsWithTheirPlaceOnTheBus) {
  CScriptedCamera behindHub, onRootHub;
  Testbed().AddRootHub(1, "480");
  Testbed().AddRootHub(2, "5000");
  Testbed().AddHub("1-2", 3);
  // Plugged in reverse order: the list is ordered by location, not by arrival.
  Testbed().Plug({.location = "2-1",
                  .deviceNumber = 2,
                  .driverBound = false,
                  .product = "",
                  .usb = &onRootHub});
  std::string behindHubPath =
      Testbed().Plug({.location = "1-2.3", .deviceNumber = 7, .usb = &behindHub});

  auto enumerator = CreateDeviceEnumerator();
  auto list = enumerator->ListCameraFunctions();
  ASSERT_EQ(list.size(), 2u);

  const UsbCameraFunction& a = list[0];
  EXPECT_EQ(a.identifier, behindHubPath);
  EXPECT_EQ(a.locationPath, "1-2.3");
  EXPECT_EQ(a.interfaceNumber, 0);
  EXPECT_EQ(a.friendlyName, "Test Camera");
  // The vendor id is at offsets 8 and 9 of the USB device descriptor, low byte first. The shift
  // binds tighter than the or, so no brackets are needed.
  EXPECT_EQ(a.vendorId, behindHub.DeviceDescriptor()[8] | behindHub.DeviceDescriptor()[9] << 8);
  EXPECT_EQ(a.productId, CScriptedCamera::kProductId);
  EXPECT_EQ(a.bcdDevice, 0x0100);
  EXPECT_EQ(a.manufacturer, "Maker");
  EXPECT_EQ(a.serial, "SN0001");
  EXPECT_EQ(a.busNumber, 1);
  EXPECT_EQ(a.deviceNumber, 7);
  EXPECT_EQ(a.DeviceNodeName(), "/dev/bus/usb/001/007");
  // The port is the last number of the location: 1-2.3 is port 3 of hub 1-2.
  EXPECT_EQ(a.portNumber, 3);
  EXPECT_EQ(a.parentHub.identifier, Testbed().SysPath("1-2"));
  // Ancestors run from the device itself up to the root hub: 1-2.3, 1-2, usb1. Index 1 is
  // therefore the parent hub.
  ASSERT_EQ(a.ancestors.size(), 3u);
  EXPECT_EQ(a.ancestors[0].identifier, Testbed().SysPath("1-2.3"));
  EXPECT_EQ(a.ancestors[2].identifier, Testbed().SysPath("usb1"));
  EXPECT_TRUE(a.underRootHub);
  EXPECT_EQ(a.hubSpeedClass, 2u);
  EXPECT_EQ(a.videoNode, "/dev/video0");

  const UsbCameraFunction& b = list[1];
  EXPECT_EQ(b.locationPath, "2-1");
  // Without a product string the name comes from the zero-based place in the list, and this camera
  // is second.
  EXPECT_EQ(b.friendlyName, "Usb Video Device #1");
  EXPECT_EQ(b.hubSpeedClass, 3u);
  EXPECT_EQ(b.portNumber, 1);
  EXPECT_EQ(b.parentHub.identifier, Testbed().SysPath("usb2"));
  // The device and usb2: no hub lies between them.
  EXPECT_EQ(b.ancestors.size(), 2u);
  EXPECT_EQ(b.videoNode, "") << "no video node while uvcvideo does not hold the function";

  // Handles are distinct and stay with their devices.
  EXPECT_NE(a.devInst, 0u);
  EXPECT_NE(a.devInst, b.devInst);
  EXPECT_NE(a.ancestors[1].devInst, a.devInst);
  EXPECT_EQ(a.parentHub.devInst, a.ancestors[1].devInst);
  UsbCameraFunction again;
  // A lookup by handle must give the same generated name as the list did, although only one camera
  // is asked for.
  ASSERT_EQ(enumerator->GetCameraFunction(b.devInst, again), kSysOk);
  EXPECT_EQ(again.identifier, b.identifier);
  EXPECT_EQ(again.friendlyName, "Usb Video Device #1");
  // 9999 stands for a handle the enumerator has not given out.
  EXPECT_EQ(enumerator->GetCameraFunction(9999, again), kSysDeviceNotConnected);
}

// The same camera returns to the same port with device number 6 instead of 5. Its handle stays
// valid, but its node moves from /dev/bus/usb/001/005 to /dev/bus/usb/001/006.
TEST_F(DeviceEnumeratorTest, ARePluggedCameraKeepsItsHandleButNotItsDeviceNode) {
  CScriptedCamera camera;
  Testbed().AddRootHub(1, "480");
  Testbed().Plug({.location = "1-4", .deviceNumber = 5, .usb = &camera});
  auto enumerator = CreateDeviceEnumerator();
  auto before = enumerator->ListCameraFunctions();
  ASSERT_EQ(before.size(), 1u);

  Testbed().Unplug("1-4");
  EXPECT_TRUE(enumerator->ListCameraFunctions().empty());
  UsbCameraFunction gone;
  // A known handle is not enough: while the port is empty the lookup fails.
  EXPECT_EQ(enumerator->GetCameraFunction(before[0].devInst, gone), kSysDeviceNotConnected);

  Testbed().Plug({.location = "1-4", .deviceNumber = 6, .usb = &camera});
  auto after = enumerator->ListCameraFunctions();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].devInst, before[0].devInst);
  EXPECT_EQ(after[0].deviceNumber, 6);
  EXPECT_NE(after[0].DeviceNodeName(), before[0].DeviceNodeName());

  // The old record describes a device that left: it opens nothing.
  std::unique_ptr<IUsbDevice> usb;
  // The stale record carries the same handle as the new one, so the handle alone cannot decide
  // whether it may be opened.
  EXPECT_EQ(enumerator->OpenUsbDevice(before[0], usb), kSysDeviceNotConnected);
  EXPECT_EQ(usb, nullptr);
  EXPECT_EQ(enumerator->OpenUsbDevice(after[0], usb), kSysOk);
}

// The hub speed class is the host controller's: both root hubs of an xHCI controller give 3,
// EHCI 2, any other controller its root hub's speed.
TEST_F(DeviceEnumeratorTest, HubSpeedClassFollowsTheHostController) {
  const struct {
    const char* controller;
    const char* driver;
    uint8_t bus;
    const char* speed;
    uint32_t expected;
  } cases[] = {
      {"pci0000:00/0000:00:14.0", "xhci_hcd", 1, "480", 3},
      {"pci0000:00/0000:00:14.0", "xhci_hcd", 2, "5000", 3},
      {"pci0000:00/0000:00:1d.0", "ehci-pci", 3, "480", 2},
      {"platform/dummy_hcd.0", "dummy_hcd", 4, "480", 2},
      {"pci0000:00/0000:00:06.0", "ohci-pci", 5, "12", 1},
  };
  // The testbed gets raw pointers to the cameras. Holding each by unique_ptr keeps its address
  // fixed while the vector grows.
  std::vector<std::unique_ptr<CScriptedCamera>> cameras;
  for (const auto& c : cases) {
    Testbed().AddRootHub(c.bus, c.speed, c.controller, c.driver);
    cameras.push_back(std::make_unique<CScriptedCamera>());
    // Each camera takes port 1 of its own bus, so bus 3 gives location 3-1.
    Testbed().Plug({.location = std::to_string(c.bus) + "-1",
                    .deviceNumber = 2,
                    .driverBound = false,
                    .usb = cameras.back().get()});
  }
  auto list = CreateDeviceEnumerator()->ListCameraFunctions();
  ASSERT_EQ(list.size(), std::size(cases));
  // Locations 1-1 to 5-1 sort in the order of the table, which is what lets list[i] be compared
  // with cases[i].
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(list[i].locationPath);
    EXPECT_EQ(list[i].hubSpeedClass, cases[i].expected);
  }
}
