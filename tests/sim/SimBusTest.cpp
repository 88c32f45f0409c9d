/*
 * Takes a simulated USB bus through plugging, opening, unplugging and re-plugging, as a program
 * looking for cameras would see it. Records built by a small helper go onto the bus with an echo
 * device behind them; the bus hands them back in a list, and handles are opened from those listed
 * records. A second scenario hangs a monitor on the bus and lets a virtual clock perform the
 * unplug during a wait, so the elapsed time can be checked to the millisecond.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/Clock.h"
#include "platform/SystemError.h"
#include "sim/VirtualClock.h"
#include "sim/bus/SimDeviceEnumerator.h"
#include "sim/bus/SimDeviceMonitor.h"

namespace {
// Answers every transfer with its request code as the one byte moved.
class CEchoDevice final : public IUsbDevice, public IExtensionUnitControl {
 public:
  TransferResult ControlTransfer(uint8_t, uint8_t bRequest, uint16_t, uint16_t, uint8_t* data,
                                 uint16_t length, uint32_t) override {
    // A zero-length transfer touches no buffer and reports 0 bytes moved.
    if (length) data[0] = bRequest;
    return {0, length ? 1u : 0u};
  }
  uint32_t ClaimInterface(uint8_t) override { return 0; }
  void ReleaseInterface(uint8_t) override {}
  TransferResult Query(uint8_t, uint8_t selector, uint8_t, uint8_t* data, uint16_t size) override {
    if (size) data[0] = selector;
    return {0, size};
  }
};

// Leaves the product name unset, so the list has to supply a friendly name unless the caller fills
// one in.
UsbCameraFunction Function(const char* location, uint8_t interfaceNumber, uint8_t deviceNumber) {
  UsbCameraFunction f;
  f.locationPath = location;
  f.interfaceNumber = interfaceNumber;
  f.busNumber = 1;
  f.deviceNumber = deviceNumber;
  return f;
}
}  // namespace

TEST(SimBusTest, ListsAndOpensPluggedFunctionsAndFailsThemOnceUnplugged) {
  CSimDeviceEnumerator bus;
  auto camera = std::make_shared<CEchoDevice>();
  UsbCameraFunction named = Function("1-3", 0, 7);
  named.product = "Sim Camera";
  bus.Plug(named, camera, camera);
  DevInst second = bus.Plug(Function("1-2", 2, 5), camera, nullptr);

  auto list = bus.ListCameraFunctions();
  ASSERT_EQ(list.size(), 2u);
  // Plugged second but listed first: the order follows the location, 1-2 before 1-3. The
  // identifier joins location 1-2 and interface 2.
  EXPECT_EQ(list[0].identifier, "sim:1-2:2");
  EXPECT_EQ(list[0].devInst, second);
  EXPECT_EQ(list[0].friendlyName, "Usb Video Device #0");
  EXPECT_EQ(list[0].portNumber, 2);
  EXPECT_EQ(list[1].friendlyName, "Sim Camera");

  std::unique_ptr<IUsbDevice> usb;
  std::unique_ptr<IExtensionUnitControl> unit;
  ASSERT_EQ(bus.OpenUsbDevice(list[1], usb), kSysOk);
  ASSERT_EQ(bus.OpenExtensionUnit(list[1], unit), kSysOk);
  // The device at 1-2 was plugged without an extension unit. The failed open also clears the
  // handle passed in, hence the second open below.
  EXPECT_EQ(bus.OpenExtensionUnit(list[0], unit), kSysNotSupported);
  EXPECT_EQ(unit, nullptr);
  ASSERT_EQ(bus.OpenExtensionUnit(list[1], unit), kSysOk);
  uint8_t byte = 0;
  EXPECT_TRUE(usb->ControlTransfer(0xC0, 0x25, 0, 0, &byte, 1, 5000).ok());
  EXPECT_EQ(byte, 0x25);

  // Unplugged: what was opened fails as a device that left the bus; a re-plug at the same
  // place keeps the handle, and only the new record opens the new device.
  ASSERT_TRUE(bus.Unplug(list[1].identifier));
  EXPECT_FALSE(bus.Unplug(list[1].identifier));
  EXPECT_EQ(usb->ControlTransfer(0xC0, 0x25, 0, 0, &byte, 1, 5000).error, kSysDeviceNotConnected);
  EXPECT_EQ(unit->Query(3, 10, 0x81, &byte, 1).error, kSysDeviceNotConnected);
  UsbCameraFunction gone;
  EXPECT_EQ(bus.GetCameraFunction(list[1].devInst, gone), kSysDeviceNotConnected);

  DevInst back = bus.Plug(Function("1-3", 0, 8), camera, camera);
  EXPECT_EQ(back, list[1].devInst);
  // The old record shares the handle but carries device number 7, while 8 is plugged now, so it is
  // refused.
  EXPECT_EQ(bus.OpenUsbDevice(list[1], usb), kSysDeviceNotConnected);
  UsbCameraFunction now;
  ASSERT_EQ(bus.GetCameraFunction(back, now), kSysOk);
  EXPECT_EQ(now.deviceNumber, 8);
  EXPECT_EQ(bus.OpenUsbDevice(now, usb), kSysOk);
}

TEST(SimBusTest, AWaitOnTheClockSeesAnUnplugTheVirtualClockRuns) {
  CVirtualClock clock;
  // Makes GetClock() answer the virtual clock for the rest of this scope.
  CScopedClock scoped(clock);
  CSimDeviceEnumerator bus;
  CSimDeviceMonitor monitor(bus);
  std::vector<DeviceChange> changes;
  ASSERT_EQ(monitor.Start([&](const DeviceChange& c) { changes.push_back(c); }), kSysOk);

  auto camera = std::make_shared<CEchoDevice>();
  bus.Plug(Function("1-4", 0, 3), camera, camera);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].kind, DeviceChange::kArrived);
  EXPECT_TRUE(monitor.ArrivedEvent().IsSet());

  // The camera leaves 50 ms after a reset; the waiter sees it then, and no later.
  monitor.RemovedEvent().Reset();
  uint64_t start = clock.NowMs();
  clock.ScheduleMs(50, [&] { bus.Unplug("sim:1-4:0"); });
  // Waiting moves the virtual clock on to the unplug scheduled at 50 ms, well inside the 1000 ms
  // limit.
  ASSERT_TRUE(GetClock().WaitEvent(monitor.RemovedEvent(), 1000));
  EXPECT_EQ(clock.NowMs() - start, 50u);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1].kind, DeviceChange::kRemoved);
  EXPECT_EQ(changes[1].locationPath, "1-4");
  EXPECT_EQ(changes[1].deviceNumber, 3);

  monitor.Stop();
  bus.Plug(Function("1-4", 0, 4), camera, camera);
  EXPECT_EQ(changes.size(), 2u) << "a stopped monitor delivers nothing";
}
