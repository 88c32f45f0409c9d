#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "platform/Clock.h"

// The simulated station's time. Sleeps and time-outs advance it at once; events the
// simulator scheduled (a camera leaving the bus after a reset, coming back later) run
// when time passes them. Time is kept in microseconds so that the latency of one control
// transfer (a fraction of a millisecond) adds up correctly.
class CVirtualClock final : public IClock {
 public:
  using EventId = uint64_t;

  explicit CVirtualClock(uint64_t startMs = 1'000'000);

  uint64_t NowMs() override;
  void SleepMs(uint32_t ms) override;
  bool WaitEvent(CEvent& event, uint32_t timeoutMs) override;

  uint64_t NowUs();
  // Lets time pass (latency of simulated work), running the events that fall due.
  void AdvanceUs(uint64_t us);

  // Runs fn when the clock reaches now + delayUs. Events run in time order, those of the
  // same time in the order they were scheduled, on the thread that advances the clock.
  EventId ScheduleUs(uint64_t delayUs, std::function<void()> fn);
  EventId ScheduleMs(uint64_t delayMs, std::function<void()> fn) {
    return ScheduleUs(delayMs * 1000, std::move(fn));
  }
  void Cancel(EventId id);
  bool HasPendingEvents();

 private:
  void AdvanceToUs(uint64_t targetUs);

  std::recursive_mutex m_mutex;
  uint64_t m_nowUs;
  EventId m_nextId = 1;
  // (due time, id) -> action; the id keeps same-time events in scheduling order.
  std::map<std::pair<uint64_t, EventId>, std::function<void()>> m_events;
};
