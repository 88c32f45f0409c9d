#pragma once

#include <cstdint>

class CEvent;

// Every wait, sleep, poll and time-out of the system goes through this interface.
// The real clock sleeps; the virtual clock of the simulated station advances at once
// and runs the simulator's scheduled events, so a whole burn runs in milliseconds.
class IClock {
 public:
  virtual ~IClock() = default;

  // Monotonic milliseconds (the tick count of trace lines and of time-outs).
  virtual uint64_t NowMs() = 0;

  virtual void SleepMs(uint32_t ms) = 0;

  // Waits until the event is set or timeoutMs have passed; true when the event was set.
  // An auto-reset event is consumed by a successful wait.
  virtual bool WaitEvent(CEvent& event, uint32_t timeoutMs) = 0;
};

class CRealClock final : public IClock {
 public:
  uint64_t NowMs() override;
  void SleepMs(uint32_t ms) override;
  bool WaitEvent(CEvent& event, uint32_t timeoutMs) override;
};

// The process clock: the real clock unless a station or a test installed another one.
IClock& GetClock();
void SetClock(IClock* clock);  // nullptr restores the real clock

// Installs a clock for the lifetime of a scope (tests, the simulated station).
class CScopedClock {
 public:
  explicit CScopedClock(IClock& clock) : m_previous(&GetClock()) { SetClock(&clock); }
  ~CScopedClock() { SetClock(m_previous); }
  CScopedClock(const CScopedClock&) = delete;
  CScopedClock& operator=(const CScopedClock&) = delete;

 private:
  IClock* m_previous;
};
