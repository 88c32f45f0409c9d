#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/DeviceEnumerator.h"
#include "platform/DeviceMonitor.h"

class CSimDeviceMonitor;

// The simulated bus as the enumerator sees it: tests and the simulated station plug camera
// functions in with the devices that answer for them, and unplug them again. A device opened
// from a function that was unplugged fails every request with kSysDeviceNotConnected, as a
// USB device that left the bus does.
class CSimDeviceEnumerator final : public IDeviceEnumerator {
 public:
  CSimDeviceEnumerator() = default;
  ~CSimDeviceEnumerator() override;

  // Plugs a function in. An empty identifier gets "sim:<location>:<interface>"; the device
  // instance is given here (the same identifier keeps its handle). Either device may be
  // null: opening that path then fails with kSysNotSupported. Returns the device instance.
  DevInst Plug(UsbCameraFunction function, std::shared_ptr<IUsbDevice> usb,
               std::shared_ptr<IExtensionUnitControl> extensionUnit);
  // False when no such function is plugged in.
  bool Unplug(const std::string& identifier);
  // The device instance of any device of the bus (a hub, a camera's USB device), stable for
  // the enumerator's lifetime as the functions' are.
  DevInst HandleFor(const std::string& identifier);

  std::vector<UsbCameraFunction> ListCameraFunctions() override;
  uint32_t GetCameraFunction(DevInst devInst, UsbCameraFunction& out) override;
  uint32_t OpenUsbDevice(const UsbCameraFunction& function,
                         std::unique_ptr<IUsbDevice>& out) override;
  uint32_t OpenExtensionUnit(const UsbCameraFunction& function,
                             std::unique_ptr<IExtensionUnitControl>& out) override;

 private:
  friend class CSimDeviceMonitor;

  struct Entry {
    UsbCameraFunction function;
    std::shared_ptr<IUsbDevice> usb;
    std::shared_ptr<IExtensionUnitControl> extensionUnit;
    std::shared_ptr<std::atomic<bool>> present;
  };

  void AddMonitor(CSimDeviceMonitor* monitor);
  void RemoveMonitor(CSimDeviceMonitor* monitor);
  void Notify(const DeviceChange& change);
  // Called with m_mutex held: the entry the record still describes, or null.
  Entry* FindCurrent(const UsbCameraFunction& function);

  std::mutex m_mutex;
  std::map<std::string, Entry> m_entries;
  std::map<std::string, DevInst> m_handles;
  DevInst m_nextHandle = 1;
  std::vector<CSimDeviceMonitor*> m_monitors;
};
