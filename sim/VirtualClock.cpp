/*
 * Keeps simulated time as a number that moves only when a caller sleeps, waits or advances it. All
 * three end in AdvanceToUs, which steps from one due event to the next and runs each on the
 * calling thread.
 */
#include "sim/VirtualClock.h"

#include "platform/Event.h"

CVirtualClock::CVirtualClock(uint64_t startMs) : m_nowUs(startMs * 1000) {}

uint64_t CVirtualClock::NowMs() { return NowUs() / 1000; }

uint64_t CVirtualClock::NowUs() {
  std::lock_guard lock(m_mutex);
  return m_nowUs;
}

void CVirtualClock::SleepMs(uint32_t ms) { AdvanceUs(uint64_t(ms) * 1000); }

void CVirtualClock::AdvanceUs(uint64_t us) {
  uint64_t target;
  {
    std::lock_guard lock(m_mutex);
    target = m_nowUs + us;
  }
  AdvanceToUs(target);
}

void CVirtualClock::AdvanceToUs(uint64_t targetUs) {
  // The map is looked up afresh on each pass, so an event scheduled by an action still runs in
  // this call if it is due by the target.
  for (;;) {
    std::function<void()> action;
    {
      std::lock_guard lock(m_mutex);
      auto first = m_events.begin();
      if (first == m_events.end() || first->first.first > targetUs) {
        if (targetUs > m_nowUs) m_nowUs = targetUs;
        return;
      }
      if (first->first.first > m_nowUs) m_nowUs = first->first.first;
      // Taken out of the map before it runs, so an action that advances the clock itself cannot
      // run it twice.
      action = std::move(first->second);
      m_events.erase(first);
    }
    // Run outside the lock: an action may schedule further events or set events.
    action();
  }
}

bool CVirtualClock::WaitEvent(CEvent& event, uint32_t timeoutMs) {
  uint64_t deadline;
  {
    std::lock_guard lock(m_mutex);
    deadline = m_nowUs + uint64_t(timeoutMs) * 1000;
  }
  for (;;) {
    if (event.TryConsume()) return true;
    uint64_t next;
    {
      std::lock_guard lock(m_mutex);
      if (m_nowUs >= deadline) return false;
      auto first = m_events.begin();
      // Stops at the next scheduled event, not the deadline: if an action due at 5 ms sets the
      // event, a 100 ms wait ends with the clock at 5 ms.
      next = (first == m_events.end() || first->first.first > deadline) ? deadline
                                                                        : first->first.first;
    }
    AdvanceToUs(next);
  }
}

CVirtualClock::EventId CVirtualClock::ScheduleUs(uint64_t delayUs, std::function<void()> fn) {
  std::lock_guard lock(m_mutex);
  EventId id = m_nextId++;
  m_events.emplace(std::make_pair(m_nowUs + delayUs, id), std::move(fn));
  return id;
}

void CVirtualClock::Cancel(EventId id) {
  std::lock_guard lock(m_mutex);
  for (auto it = m_events.begin(); it != m_events.end(); ++it) {
    if (it->first.second == id) {
      m_events.erase(it);
      return;
    }
  }
}

bool CVirtualClock::HasPendingEvents() {
  std::lock_guard lock(m_mutex);
  return !m_events.empty();
}
