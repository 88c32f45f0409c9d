#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/VtxStation.h"
#include "base/StatusOutput.h"
#include "platform/DeviceMonitor.h"

// One message to the dialog: a status message, or a device change from the monitor.
struct CDialogEvent {
  enum Kind { kStatus, kDeviceChange, kMessageBox };
  Kind kind = kStatus;
  uint32_t message = 0;
  uint64_t wParam = 0;
  int64_t lParam = 0;
  // A detect report carries the camera list as the listing left it: taken on the thread
  // that ran the listing, it cannot change under the dialog while the worker goes on.
  CCameraListSnapshot cameras;
  DeviceChange change;
  std::string text;  // the message box's text
};

// The dialog's message queue: filled from any thread, emptied on the dialog's thread.
class CDialogInbox final : public IStatusTarget {
 public:
  // cameraList: read on the posting thread for every detect report (may be empty).
  // wake: called after each post, from the posting thread (the view schedules a pump).
  CDialogInbox(std::function<CCameraListSnapshot()> cameraList, std::function<void()> wake);

  void PostStatus(uint32_t message, uint64_t wParam, int64_t lParam) override;
  void PostDeviceChange(const DeviceChange& change);
  // A box for the operator from a thread that must not wait for it.
  void PostMessageBox(const std::string& text);

  std::optional<CDialogEvent> Take();
  // Blocks until an event waits or the time is up (for callers with nothing else to do).
  bool WaitForEvent(std::chrono::milliseconds timeout);

 private:
  void Push(CDialogEvent event);

  std::function<CCameraListSnapshot()> m_cameraList;
  std::function<void()> m_wake;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<CDialogEvent> m_events;
};
