#include "platform/Event.h"

void CEvent::Set() {
  {
    std::lock_guard lock(m_mutex);
    m_set = true;
  }
  m_cv.notify_all();
}

void CEvent::Reset() {
  std::lock_guard lock(m_mutex);
  m_set = false;
}

bool CEvent::IsSet() const {
  std::lock_guard lock(m_mutex);
  return m_set;
}

bool CEvent::TryConsume() {
  std::lock_guard lock(m_mutex);
  if (!m_set) return false;
  if (!m_manualReset) m_set = false;
  return true;
}

bool CEvent::WaitRealFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  if (!m_cv.wait_for(lock, timeout, [this] { return m_set; })) return false;
  if (!m_manualReset) m_set = false;
  return true;
}
