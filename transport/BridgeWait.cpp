#include "transport/BridgeWait.h"

#include "platform/Clock.h"
#include "transport/KvCam.h"

CBridgeWait::CBridgeWait(uint32_t rounds, uint32_t limitMs)
    : m_clock(GetClock()), m_left(rounds), m_deadline(m_clock.NowMs() + limitMs) {}

bool CBridgeWait::Next() {
  if (m_left == 0 || m_clock.NowMs() >= m_deadline) return false;
  const auto& stop = KvCam_Environment().stopRequested;
  if (stop && stop()) {
    m_stopped = true;
    return false;
  }
  --m_left;
  return true;
}
