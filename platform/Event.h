#pragma once

#include <condition_variable>
#include <mutex>

// A waitable event, set from any thread. Waits on it go through the Clock
// (IClock::WaitEvent) so that the virtual clock can run them without real time.
class CEvent {
 public:
  explicit CEvent(bool manualReset = true) : m_manualReset(manualReset) {}

  void Set();
  void Reset();
  bool IsSet() const;

  // Consumes the signal of an auto-reset event; true when the event was set.
  bool TryConsume();

  // Waits on a real condition variable; used only by the real clock.
  bool WaitRealFor(std::chrono::milliseconds timeout);

 private:
  const bool m_manualReset;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_set = false;
};
