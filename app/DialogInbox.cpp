/*
 * Turns posts from different threads into events in one first-in, first-out queue. The three Post
 * methods fill in an event and hand it to Push, which wakes both a thread blocked in WaitForEvent
 * and the owner of the wake callback.
 */
#include "app/DialogInbox.h"

CDialogInbox::CDialogInbox(std::function<CCameraListSnapshot()> cameraList,
                           std::function<void()> wake)
    : m_cameraList(std::move(cameraList)), m_wake(std::move(wake)) {}

void CDialogInbox::PostStatus(uint32_t message, uint64_t wParam, int64_t lParam) {
  CDialogEvent event;
  event.kind = CDialogEvent::kStatus;
  event.message = message;
  event.wParam = wParam;
  event.lParam = lParam;
  // Called before Push takes the mutex, so a slow listing does not hold up Take or other posts.
  if (message == kMsgDetect && m_cameraList) event.cameras = m_cameraList();
  Push(std::move(event));
}

void CDialogInbox::PostDeviceChange(const DeviceChange& change) {
  CDialogEvent event;
  event.kind = CDialogEvent::kDeviceChange;
  event.change = change;
  Push(std::move(event));
}

void CDialogInbox::PostMessageBox(const std::string& text) {
  CDialogEvent event;
  event.kind = CDialogEvent::kMessageBox;
  event.text = text;
  Push(std::move(event));
}

void CDialogInbox::Push(CDialogEvent event) {
  {
    std::lock_guard lock(m_mutex);
    m_events.push_back(std::move(event));
  }
  m_cv.notify_all();
  // Runs with the mutex released, so the callback may call Take without deadlock.
  if (m_wake) m_wake();
}

std::optional<CDialogEvent> CDialogInbox::Take() {
  std::lock_guard lock(m_mutex);
  if (m_events.empty()) return std::nullopt;
  CDialogEvent event = std::move(m_events.front());
  m_events.pop_front();
  return event;
}

bool CDialogInbox::WaitForEvent(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  // Returns at once when an event is already queued, and leaves it there for Take.
  return m_cv.wait_for(lock, timeout, [this] { return !m_events.empty(); });
}
