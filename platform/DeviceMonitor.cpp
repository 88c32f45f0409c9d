/*
 * Calls a copy of the callback with the mutex released, then sets the event, so a waiter woken by
 * it finds the callback finished.
 */
#include "platform/DeviceMonitor.h"

void CDeviceMonitorBase::SetCallback(Callback onChange) {
  std::lock_guard lock(m_mutex);
  m_callback = std::move(onChange);
}

void CDeviceMonitorBase::Deliver(const DeviceChange& change) {
  Callback callback;
  {
    std::lock_guard lock(m_mutex);
    callback = m_callback;
  }
  if (callback) callback(change);
  (change.kind == DeviceChange::kArrived ? m_arrived : m_removed).Set();
}
