#include "app/ThreadFlag.h"

namespace {

// Guards the pointer itself: the dialog may go away while the worker polls.
std::mutex g_runningMutex;
CThreadFlag* g_running = nullptr;

}  // namespace

void CThreadFlag::SetStopRequest(int32_t value) {
  std::lock_guard lock(m_mutex);
  m_stopRequest = value;
}

int32_t CThreadFlag::GetStopRequest() const {
  std::lock_guard lock(m_mutex);
  return m_stopRequest;
}

int32_t IsStopRequested() {
  std::lock_guard lock(g_runningMutex);
  return g_running ? g_running->GetStopRequest() : 0;
}

void SetRunningThreadFlag(CThreadFlag* flag) {
  std::lock_guard lock(g_runningMutex);
  g_running = flag;
}
