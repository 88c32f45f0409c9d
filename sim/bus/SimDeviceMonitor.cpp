/*
 * Passes plug changes of the simulated bus to a callback while started; it is registered from
 * construction to destruction, so the bus must outlive it.
 */
#include "sim/bus/SimDeviceMonitor.h"

#include "platform/SystemError.h"
#include "sim/bus/SimDeviceEnumerator.h"

CSimDeviceMonitor::CSimDeviceMonitor(CSimDeviceEnumerator& bus) : m_bus(bus) {
  m_bus.AddMonitor(this);
}

CSimDeviceMonitor::~CSimDeviceMonitor() { m_bus.RemoveMonitor(this); }

uint32_t CSimDeviceMonitor::Start(Callback onChange) {
  if (m_running) return kSysBusy;
  // Set before the flag, so a delivered change finds the callback.
  SetCallback(std::move(onChange));
  m_running = true;
  return kSysOk;
}

void CSimDeviceMonitor::Stop() {
  m_running = false;
  SetCallback(nullptr);
}

void CSimDeviceMonitor::OnChange(const DeviceChange& change) {
  if (m_running) Deliver(change);
}
