/*
 * Implements time, sleep and event waits on the steady clock, and keeps the process-wide clock
 * behind an atomic pointer.
 */
#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Event.h"

uint64_t CRealClock::NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void CRealClock::SleepMs(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool CRealClock::WaitEvent(CEvent& event, uint32_t timeoutMs) {
  return event.WaitRealFor(std::chrono::milliseconds(timeoutMs));
}

namespace {
CRealClock g_realClock;
std::atomic<IClock*> g_clock{&g_realClock};
}  // namespace

IClock& GetClock() { return *g_clock.load(std::memory_order_acquire); }

// Null brings the real clock back, so GetClock has one to return; a clock set here must outlive
// its use.
void SetClock(IClock* clock) {
  g_clock.store(clock ? clock : &g_realClock, std::memory_order_release);
}
