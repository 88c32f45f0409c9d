/*
 * Checks the hotplug monitor, which turns kernel uevents into arrival and removal reports. A
 * report reaches the test in two ways: the callback appends a record to a shared list on the
 * monitor's thread, and an event wakes the waiting test. A test resets the event, changes the
 * testbed, waits, then reads the list. The events work without a callback, and a driver unbinding
 * must not be mistaken for a camera leaving.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "platform/Clock.h"
#include "platform/DeviceEnumerator.h"
#include "platform/DeviceMonitor.h"
#include "platform/SystemError.h"
#include "tests/platform_linux/EmulatedKernelTest.h"
#include "tests/platform_linux/ScriptedCamera.h"

namespace {
// Waits for an event the monitor's thread sets; returns at once when it comes.
constexpr uint32_t kEventWaitMs = 5000;

// The monitor is already running when a test body starts. The root hub is added before Start, so
// it is not among the changes to be reported.
class DeviceMonitorTest : public CEmulatedKernelTest {
 protected:
  void SetUp() override {
    CEmulatedKernelTest::SetUp();
    Testbed().AddRootHub(1, "480");
    m_monitor = CreateDeviceMonitor();
    ASSERT_EQ(m_monitor->Start([this](const DeviceChange& change) {
      // Runs on the monitor's thread, so the list is touched only under the mutex.
      std::lock_guard lock(m_mutex);
      m_changes.push_back(change);
    }),
              kSysOk);
  }
  void TearDown() override {
    // Stopped first, because the callback uses this fixture and the monitor listens to the testbed
    // that the base class then destroys.
    m_monitor->Stop();
    CEmulatedKernelTest::TearDown();
  }

  // Returns a copy, so a test can look through it without the lock while further changes come in.
  std::vector<DeviceChange> Changes() {
    std::lock_guard lock(m_mutex);
    return m_changes;
  }

  std::unique_ptr<IDeviceMonitor> m_monitor;
  std::mutex m_mutex;
  std::vector<DeviceChange> m_changes;
};
}  // namespace

TEST_F(DeviceMonitorTest, ReportsArrivalRemovalAndARePlugWithANewDeviceNumber) {
  CScriptedCamera camera;
  CEvent& arrived = m_monitor->ArrivedEvent();
  CEvent& removed = m_monitor->RemovedEvent();

  // Reset before the plug, not after: an arrival that comes before the wait starts would otherwise
  // be wiped out and the wait would time out.
  arrived.Reset();
  // A hub is no camera: the first change reported is the camera's.
  Testbed().AddHub("1-1", 2);
  std::string path = Testbed().Plug({.location = "1-1.2", .deviceNumber = 3, .usb = &camera});
  ASSERT_TRUE(GetClock().WaitEvent(arrived, kEventWaitMs));
  // Read straight after the wait, so the test counts on the callback having run before the event
  // is set.
  auto changes = Changes();
  ASSERT_GE(changes.size(), 1u);
  EXPECT_EQ(changes[0].kind, DeviceChange::kArrived);
  EXPECT_EQ(changes[0].identifier, path);
  EXPECT_EQ(changes[0].locationPath, "1-1.2");
  EXPECT_EQ(changes[0].interfaceNumber, 0);
  EXPECT_EQ(changes[0].busNumber, 1);
  EXPECT_EQ(changes[0].deviceNumber, 3);
  // The identifier is the one the enumerator lists.
  auto list = CreateDeviceEnumerator()->ListCameraFunctions();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].identifier, path);

  removed.Reset();
  Testbed().Unplug("1-1.2");
  ASSERT_TRUE(GetClock().WaitEvent(removed, kEventWaitMs));
  changes = Changes();
  EXPECT_EQ(changes.back().kind, DeviceChange::kRemoved);
  EXPECT_EQ(changes.back().identifier, path);
  EXPECT_EQ(changes.back().deviceNumber, 3) << "the removal tells which device node left";

  arrived.Reset();
  Testbed().Plug({.location = "1-1.2", .deviceNumber = 4, .usb = &camera});
  ASSERT_TRUE(GetClock().WaitEvent(arrived, kEventWaitMs));
  changes = Changes();
  EXPECT_EQ(changes.back().kind, DeviceChange::kArrived);
  EXPECT_EQ(changes.back().identifier, path);
  EXPECT_EQ(changes.back().deviceNumber, 4);
  // Covers the whole history: hub 1-1 has produced no record at any point.
  for (const DeviceChange& c : changes) EXPECT_EQ(c.locationPath, "1-1.2");
}

TEST_F(DeviceMonitorTest, StopsAndStartsAgain) {
  // SetUp has already started the monitor, so this stop ends that first run.
  m_monitor->Stop();
  m_monitor->Stop();  // a second stop does nothing
  CScriptedCamera camera;
  CEvent& arrived = m_monitor->ArrivedEvent();
  arrived.Reset();
  // A null callback is accepted and the events are still set. The next call shows that a running
  // monitor refuses a second start.
  ASSERT_EQ(m_monitor->Start(nullptr), kSysOk);
  EXPECT_EQ(m_monitor->Start(nullptr), kSysBusy);
  Testbed().Plug({.location = "1-2", .usb = &camera});
  EXPECT_TRUE(GetClock().WaitEvent(arrived, kEventWaitMs));
  EXPECT_TRUE(Changes().empty()) << "the callback of the first start is gone";
}

TEST_F(DeviceMonitorTest, TheDriverLettingGoIsNoRemoval) {
  CScriptedCamera camera;
  CEvent& arrived = m_monitor->ArrivedEvent();
  arrived.Reset();
  Testbed().Plug({.location = "1-2", .usb = &camera});
  ASSERT_TRUE(GetClock().WaitEvent(arrived, kEventWaitMs));

  // A claim takes the interface from uvcvideo and the release gives it back: the camera
  // never left, and its driver taking it again counts as an arrival (its video node is new).
  arrived.Reset();
  Testbed().InterfaceUevent("1-2", "unbind");
  Testbed().InterfaceUevent("1-2", "change");
  Testbed().InterfaceUevent("1-2", "bind");
  ASSERT_TRUE(GetClock().WaitEvent(arrived, kEventWaitMs));
  auto changes = Changes();
  // One arrival from the plug and one from the bind; the unbind and the change in between add
  // nothing.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1].kind, DeviceChange::kArrived);
  // This test does not reset the removed event, so a removal at any time since the start would
  // still show here.
  EXPECT_FALSE(m_monitor->RemovedEvent().IsSet());
}
