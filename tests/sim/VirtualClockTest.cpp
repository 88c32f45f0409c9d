/*
 * Checks the simulated clock that tests use in place of real waiting. Sleeping, waiting or
 * advancing moves the time and runs the callbacks that fall due on the way, in order of due time,
 * so a wait of seconds needs no real delay.
 */
#include "sim/VirtualClock.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/Event.h"

TEST(VirtualClock, SleepRunsDueEventsInOrderAndStopsAtTarget) {
  CVirtualClock clock(0);
  std::vector<int> order;
  clock.ScheduleMs(50, [&] { order.push_back(2); });
  clock.ScheduleMs(10, [&] { order.push_back(1); });
  // Due at the same time as the first event, so it must run after it, in the order of scheduling.
  clock.ScheduleMs(50, [&] { order.push_back(3); });
  clock.ScheduleMs(900, [&] { order.push_back(4); });
  clock.SleepMs(100);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(clock.NowMs(), 100u);
  EXPECT_TRUE(clock.HasPendingEvents());
}

TEST(VirtualClock, WaitEndsWhenAScheduledEventSetsTheEvent) {
  CVirtualClock clock(0);
  CEvent event(false);
  clock.ScheduleMs(800, [&] { event.Set(); });
  // The wait returns at 800 ms, when the callback sets the event, and does not run on to 5000.
  EXPECT_TRUE(clock.WaitEvent(event, 5000));
  EXPECT_EQ(clock.NowMs(), 800u);
  EXPECT_FALSE(event.IsSet()) << "an auto-reset event is consumed by the wait";
}

TEST(VirtualClock, WaitTimesOutAtTheDeadline) {
  CVirtualClock clock(0);
  CEvent event;
  clock.ScheduleMs(6000, [&] { event.Set(); });
  EXPECT_FALSE(clock.WaitEvent(event, 5000));
  EXPECT_EQ(clock.NowMs(), 5000u);
}

TEST(VirtualClock, EventsScheduledByEventsRunInTheSameAdvance) {
  CVirtualClock clock(0);
  int hits = 0;
  // The inner event falls due at 50 + 10 = 60 ms, still before the sleep ends at 100.
  clock.ScheduleMs(50, [&] { clock.ScheduleMs(10, [&] { ++hits; }); });
  clock.SleepMs(100);
  EXPECT_EQ(hits, 1);
}

TEST(VirtualClock, CancelledEventNeverRuns) {
  CVirtualClock clock(0);
  bool ran = false;
  auto id = clock.ScheduleMs(5, [&] { ran = true; });
  clock.Cancel(id);
  clock.SleepMs(10);
  EXPECT_FALSE(ran);
}

TEST(VirtualClock, MicrosecondLatencyAddsUp) {
  CVirtualClock clock(0);
  // 4000 steps of 250 us make 1000 ms. Rounding each step down to whole milliseconds would leave
  // the clock at 0.
  for (int i = 0; i < 4000; ++i) clock.AdvanceUs(250);
  EXPECT_EQ(clock.NowMs(), 1000u);
}
