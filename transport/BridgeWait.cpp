/*
 * Grants a wait loop its rounds until the count, the deadline or a stop request ends it.
 */
#include "transport/BridgeWait.h"

#include "platform/Clock.h"

// Keeps a reference to stopRequested, so the caller's function must outlive this object.
CBridgeWait::CBridgeWait(const std::function<bool()>& stopRequested, uint32_t rounds,
                         uint32_t limitMs)
    : m_clock(GetClock()),
      m_stopRequested(stopRequested),
      m_left(rounds),
      m_deadline(m_clock.NowMs() + limitMs) {}

bool CBridgeWait::Next() {
  if (m_left == 0 || m_clock.NowMs() >= m_deadline) return false;
  if (m_stopRequested && m_stopRequested()) {
    m_stopped = true;
    return false;
  }
  --m_left;
  return true;
}
