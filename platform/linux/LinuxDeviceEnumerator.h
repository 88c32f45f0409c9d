/*
 * Declares the Linux enumerator, which keeps one udev context and a table of path numbers across
 * calls.
 */
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/DeviceEnumerator.h"
#include "platform/linux/UdevPtr.h"

// The camera functions as libudev shows sysfs; opening goes to libusb and V4L2.
class CLinuxDeviceEnumerator final : public IDeviceEnumerator {
 public:
  CLinuxDeviceEnumerator();

  std::vector<UsbCameraFunction> ListCameraFunctions() override;
  uint32_t GetCameraFunction(DevInst devInst, UsbCameraFunction& out) override;
  uint32_t OpenUsbDevice(const UsbCameraFunction& function,
                         std::unique_ptr<IUsbDevice>& out) override;
  uint32_t OpenExtensionUnit(const UsbCameraFunction& function,
                             std::unique_ptr<IExtensionUnitControl>& out) override;

 private:
  DevInst HandleFor(const std::string& identifier);

  // Guards the udev context and the handle table during a listing.
  std::mutex m_mutex;
  // Null if udev_new failed; listings are then empty.
  UdevPtr m_udev;
  // Sysfs path to the number given out for it.
  std::map<std::string, DevInst> m_handles;
  DevInst m_nextHandle = 1;
};
