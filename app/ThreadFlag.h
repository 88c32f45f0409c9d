#pragma once

#include <cstdint>
#include <mutex>

// The stop request of the running dialog: set when the dialog closes (and by Start while a
// burn runs), cleared by Start and at every PASS or FAIL. The memory operations poll it
// between their steps from the worker thread, so every read and write holds the mutex.
class CThreadFlag {
 public:
  void SetStopRequest(int32_t value);
  int32_t GetStopRequest() const;

 private:
  mutable std::mutex m_mutex;
  int32_t m_stopRequest = 0;
};

// The stop request of the flag that runs now (the dialog, or the burn command); 0 when none.
int32_t IsStopRequested();
// nullptr when the dialog that registered ends.
void SetRunningThreadFlag(CThreadFlag* flag);
