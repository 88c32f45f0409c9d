/*
 * Checks the platform-independent helpers the Linux backends share: translating libusb results,
 * rating a hub's speed, splitting interface names and finishing the camera list. Each test calls
 * plain functions on literal input, so no emulated kernel, device or fixture is involved. The
 * tables stream the failing input into the message, since every row runs through the same line.
 */
#include <gtest/gtest.h>
#include <libusb.h>

#include "platform/DeviceEnumerator.h"
#include "platform/SystemError.h"
#include "platform/linux/LibusbError.h"
#include "platform/linux/UdevCameraFunction.h"

// A libusb result is one signed number: negative codes are errors, while zero and a positive byte
// count both mean success. PIPE and IO share kSysGenFailure, so the result does not tell the two
// apart.
TEST(LibusbErrorTest, MapsOntoSystemErrors) {
  const struct {
    int libusb;
    uint32_t expected;
  } cases[] = {
      {0, kSysOk},
      {12, kSysOk},  // bytes moved
      {LIBUSB_ERROR_PIPE, kSysGenFailure},
      {LIBUSB_ERROR_NO_DEVICE, kSysDeviceNotConnected},
      {LIBUSB_ERROR_TIMEOUT, kSysSemTimeout},
      {LIBUSB_ERROR_ACCESS, kSysNoAccess},
      {LIBUSB_ERROR_BUSY, kSysBusy},
      {LIBUSB_ERROR_IO, kSysGenFailure},
      {LIBUSB_ERROR_INVALID_PARAM, kSysInvalidParameter},
  };
  for (const auto& c : cases) EXPECT_EQ(SystemErrorFromLibusb(c.libusb), c.expected) << c.libusb;
}

// From 5000 up the class is 3, 480 gives 2, and everything slower gives 1. An empty or null speed
// also falls to 1, so a missing attribute needs no check by the caller.
TEST(HubSpeedClassTest, FollowsTheRootHubSpeed) {
  const struct {
    const char* speed;
    uint32_t expected;
  } cases[] = {{"20000", 3}, {"10000", 3}, {"5000", 3}, {"480", 2},
               {"12", 1},    {"1.5", 1},   {"", 1},     {nullptr, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(HubSpeedClassFromSpeed(c.speed), c.expected) << (c.speed ? c.speed : "null");
}

// An xHCI driver gives 3 even when its root hub reports 480, in either spelling of the driver
// name. With another or a null driver the speed decides: dummy_hcd is 2 at 480 and 3 at 5000.
TEST(HubSpeedClassTest, FollowsTheHostControllerBeforeTheRootHubSpeed) {
  const struct {
    const char* driver;
    const char* speed;
    uint32_t expected;
  } cases[] = {{"xhci_hcd", "480", 3},   {"xhci-pci", "480", 3},      {"xhci-hcd", "5000", 3},
               {"ehci-pci", "480", 2},   {"ehci-platform", "480", 2}, {"dummy_hcd", "480", 2},
               {"dummy_hcd", "5000", 3}, {"ohci-pci", "12", 1},       {nullptr, "480", 2}};
  for (const auto& c : cases)
    EXPECT_EQ(HubSpeedClassOfController(c.driver, c.speed), c.expected)
        << (c.driver ? c.driver : "null") << " " << c.speed;
}

TEST(InterfaceNameTest, GivesLocationAndInterfaceNumber) {
  std::string location;
  // Starts at a value the name does not contain, so a parser that leaves it alone cannot pass.
  uint8_t number = 0xFF;
  ASSERT_TRUE(ParseInterfaceName("1-2.3:1.2", location, number));
  EXPECT_EQ(location, "1-2.3");
  EXPECT_EQ(number, 2);
  // One fault each: no interface part, empty location, no interface number after the
  // configuration, a number that is not a digit, and a root hub name.
  for (const char* bad : {"1-2.3", ":1.0", "1-2:1", "1-2:1.x", "usb1"})
    EXPECT_FALSE(ParseInterfaceName(bad, location, number)) << bad;
}

TEST(CameraFunctionListTest, OrdersByLocationThenInterfaceAndNamesUnnamedOnes) {
  auto make = [](const char* location, uint8_t interfaceNumber, const char* product) {
    UsbCameraFunction f;
    f.locationPath = location;
    f.interfaceNumber = interfaceNumber;
    f.product = product;
    return f;
  };
  std::vector<UsbCameraFunction> list = {make("1-10", 0, "D"), make("2-1", 0, ""),
                                         make("1-9", 2, "C"), make("1-9", 0, ""),
                                         make("1-2.3", 0, "A")};
  // Port numbers compare as numbers: 1-9 comes before 1-10, which a plain string comparison would
  // reverse. An unnamed camera is numbered by its zero-based place in the sorted list, hence #1
  // and #4 and no #2.
  FinishCameraFunctionList(list);
  const char* expected[][2] = {{"1-2.3", "A"},
                               {"1-9", "Usb Video Device #1"},
                               {"1-9", "C"},
                               {"1-10", "D"},
                               {"2-1", "Usb Video Device #4"}};
  ASSERT_EQ(list.size(), 5u);
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].locationPath, expected[i][0]) << i;
    EXPECT_EQ(list[i].friendlyName, expected[i][1]) << i;
  }
  EXPECT_EQ(list[2].interfaceNumber, 2);
}
