#pragma once

#include <cstdint>
#include <functional>

class IClock;

// The bound of a wait loop of the MIPI bridge: at most a number of rounds, and never past a
// time limit on the clock, and not beyond a stop request of the camera's session. A failed
// status read ends a wait at once; that is each loop's own test.
class CBridgeWait {
 public:
  // stopRequested may be empty: nothing stops the wait then.
  CBridgeWait(const std::function<bool()>& stopRequested, uint32_t rounds, uint32_t limitMs);

  // True while another round may run; counts it.
  bool Next();
  // Why the last Next answered false (for the trace).
  bool Stopped() const { return m_stopped; }

 private:
  IClock& m_clock;
  const std::function<bool()>& m_stopRequested;
  uint32_t m_left;
  uint64_t m_deadline;
  bool m_stopped = false;
};
