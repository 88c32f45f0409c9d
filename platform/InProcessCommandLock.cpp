#include <mutex>
#include <thread>

#include "platform/Clock.h"
#include "platform/CommandLock.h"

namespace {

// Owner and depth are kept by hand so that a release from a thread that does not hold the
// lock is ignored instead of corrupting it.
class CInProcessCommandLock final : public ICommandLock {
 public:
  LockWaitResult Acquire(uint32_t timeoutMs) override {
    IClock& clock = GetClock();
    const uint64_t start = clock.NowMs();
    for (;;) {
      if (TryAcquire()) return LockWaitResult::kAcquired;
      if (clock.NowMs() - start >= timeoutMs) return LockWaitResult::kTimedOut;
      clock.SleepMs(1);
      std::this_thread::yield();
    }
  }

  void Release() override {
    std::lock_guard lock(m_mutex);
    if (m_depth == 0 || m_owner != std::this_thread::get_id()) return;
    if (--m_depth == 0) m_owner = {};
  }

 private:
  bool TryAcquire() {
    std::lock_guard lock(m_mutex);
    const auto self = std::this_thread::get_id();
    if (m_depth != 0 && m_owner != self) return false;
    m_owner = self;
    ++m_depth;
    return true;
  }

  std::mutex m_mutex;
  std::thread::id m_owner;
  uint32_t m_depth = 0;
};

}  // namespace

std::unique_ptr<ICommandLock> CreateInProcessCommandLock() {
  return std::make_unique<CInProcessCommandLock>();
}
