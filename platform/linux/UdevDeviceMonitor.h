#pragma once

#include <map>
#include <string>
#include <thread>

#include "platform/DeviceMonitor.h"
#include "platform/linux/UdevPtr.h"

// Camera functions arriving and leaving, from a udev monitor on the usb subsystem, read on a
// thread of its own.
class CUdevDeviceMonitor final : public CDeviceMonitorBase {
 public:
  CUdevDeviceMonitor() = default;
  ~CUdevDeviceMonitor() override;

  uint32_t Start(Callback onChange) override;
  void Stop() override;

 private:
  void Run(int monitorFd);
  void OnDevice(udev_device* dev);

  UdevPtr m_udev;
  UdevMonitorPtr m_monitor;
  int m_stopFd = -1;
  std::thread m_thread;
  // What each function's arrival told, for its removal, when sysfs no longer has it.
  std::map<std::string, DeviceChange> m_known;
};
