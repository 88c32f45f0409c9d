#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/DeviceMonitor.h"
#include "sim/bus/SimDeviceEnumerator.h"

class CSimController;
class CVirtualClock;

// The simulated USB bus: hubs with cameras at given ports. A camera that resets leaves the
// bus and comes back at the same port as a new device (a new device number) when its
// controller says so, after the delays of its latency model on the virtual clock. Tests plug
// and unplug cameras as a person would.
class CSimBus {
 public:
  CSimBus();
  ~CSimBus();
  CSimBus(const CSimBus&) = delete;
  CSimBus& operator=(const CSimBus&) = delete;

  CSimDeviceEnumerator& Enumerator() { return m_enumerator; }
  std::unique_ptr<IDeviceMonitor> CreateMonitor();

  // A hub at a location ("1-1": port 1 of root hub 1) below a root hub of the given speed
  // class (3 USB 3, 2 USB 2). Returns its index.
  size_t AddHub(const std::string& location, uint32_t speedClass = 2);
  // A camera at a port of a hub; on the bus at once when its controller is. Returns its index.
  size_t AddCamera(size_t hub, uint8_t port, std::shared_ptr<CSimController> controller);

  size_t CameraCount() const { return m_cameras.size(); }
  CSimController& Camera(size_t index);
  // The camera's function as listed now; false while it is off the bus.
  bool Function(size_t index, UsbCameraFunction& out);
  std::string LocationOf(size_t index) const;

  // The cable pulled out, and put back in (the camera then powers up as a new device).
  void Unplug(size_t index);
  void Plug(size_t index);

 private:
  struct CHub {
    std::string location;
    uint8_t busNumber = 1;
    uint32_t speedClass = 2;
  };
  class CSlot;

  void PlugSlot(CSlot& slot);
  void UnplugSlot(CSlot& slot);
  uint8_t NextDeviceNumber(uint8_t busNumber);

  CSimDeviceEnumerator m_enumerator;
  std::recursive_mutex m_mutex;
  std::vector<CHub> m_hubs;
  std::vector<std::unique_ptr<CSlot>> m_cameras;
  std::set<std::pair<uint8_t, uint8_t>> m_numbersInUse;  // (bus, device)
  uint8_t m_lastNumber = 1;
};
