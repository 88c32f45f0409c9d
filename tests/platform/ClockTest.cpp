/*
 * Checks that a wait on the real clock succeeds once another thread sets the event and fails on a
 * zero timeout, and that a scoped clock replaces the process clock only within its block.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/Event.h"

TEST(RealClock, EventSetFromAnotherThreadEndsTheWait) {
  CRealClock clock;
  CEvent event;
  std::thread setter([&] { event.Set(); });
  EXPECT_TRUE(clock.WaitEvent(event, 10000));
  setter.join();
}

TEST(RealClock, ZeroTimeoutOnAnUnsetEventFails) {
  CRealClock clock;
  CEvent event;
  EXPECT_FALSE(clock.WaitEvent(event, 0));
}

TEST(ProcessClock, ScopedClockInstallsAndRestores) {
  IClock* before = &GetClock();
  CRealClock other;
  {
    CScopedClock scoped(other);
    EXPECT_EQ(&GetClock(), &other);
  }
  EXPECT_EQ(&GetClock(), before);
}
