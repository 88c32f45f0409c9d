#pragma once

#include <atomic>

#include "platform/DeviceMonitor.h"

class CSimDeviceEnumerator;

// Plug events of the simulated bus, delivered on the thread that plugs or unplugs (under
// the virtual clock: the thread that lets time pass), so that a wait on the monitor's
// events through the Clock sees them at once.
class CSimDeviceMonitor final : public CDeviceMonitorBase {
 public:
  explicit CSimDeviceMonitor(CSimDeviceEnumerator& bus);
  ~CSimDeviceMonitor() override;

  uint32_t Start(Callback onChange) override;
  void Stop() override;

 private:
  friend class CSimDeviceEnumerator;
  void OnChange(const DeviceChange& change);

  CSimDeviceEnumerator& m_bus;
  std::atomic<bool> m_running{false};
};
