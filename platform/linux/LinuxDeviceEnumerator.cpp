/*
 * Lists the USB camera functions known to udev and opens them as USB devices or extension units.
 * Each listing scans anew, turns the matching interfaces into records and numbers their sysfs
 * paths. The numbers last as long as the enumerator, so a function from one listing can be looked
 * up again in a later one.
 */
#include "platform/linux/LinuxDeviceEnumerator.h"

#include "platform/SystemError.h"
#include "platform/linux/LibusbDevice.h"
#include "platform/linux/UdevCameraFunction.h"
#include "platform/linux/V4l2ExtensionUnit.h"

CLinuxDeviceEnumerator::CLinuxDeviceEnumerator() : m_udev(udev_new()) {}

// An entry that exists is left alone by emplace: the first path gets 1, the next 2, and the first
// path asked for again still gets 1. Entries are not removed, so a camera plugged back in at the
// same path keeps its number.
DevInst CLinuxDeviceEnumerator::HandleFor(const std::string& identifier) {
  // Called with m_mutex held.
  auto [it, added] = m_handles.emplace(identifier, m_nextHandle);
  if (added) ++m_nextHandle;
  return it->second;
}

std::vector<UsbCameraFunction> CLinuxDeviceEnumerator::ListCameraFunctions() {
  std::vector<UsbCameraFunction> functions;
  std::lock_guard lock(m_mutex);
  if (!m_udev) return functions;
  UdevEnumeratePtr e(udev_enumerate_new(m_udev.get()));
  if (!e) return functions;
  udev_enumerate_add_match_subsystem(e.get(), "usb");
  udev_enumerate_add_match_property(e.get(), "DEVTYPE", "usb_interface");
  if (udev_enumerate_scan_devices(e.get()) < 0) return functions;
  auto handleFor = [this](const std::string& path) { return HandleFor(path); };
  udev_list_entry* entry;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e.get())) {
    UdevDevicePtr iface(
        udev_device_new_from_syspath(m_udev.get(), udev_list_entry_get_name(entry)));
    UsbCameraFunction f;
    // An interface that vanished after the scan gives a null iface and is skipped.
    if (iface && ReadCameraFunction(m_udev.get(), iface.get(), f, handleFor))
      functions.push_back(std::move(f));
  }
  FinishCameraFunctionList(functions);
  return functions;
}

// Must not hold m_mutex here: ListCameraFunctions locks it, and a std::mutex cannot be locked
// twice by one thread.
uint32_t CLinuxDeviceEnumerator::GetCameraFunction(DevInst devInst, UsbCameraFunction& out) {
  // Read through the list, so that the name of a function without a product string is the
  // one the list gives it.
  for (UsbCameraFunction& f : ListCameraFunctions()) {
    if (f.devInst == devInst) {
      out = std::move(f);
      return kSysOk;
    }
  }
  return kSysDeviceNotConnected;
}

uint32_t CLinuxDeviceEnumerator::OpenUsbDevice(const UsbCameraFunction& function,
                                               std::unique_ptr<IUsbDevice>& out) {
  return CLibusbDevice::Open(function.busNumber, function.deviceNumber, function.locationPath, out);
}

uint32_t CLinuxDeviceEnumerator::OpenExtensionUnit(const UsbCameraFunction& function,
                                                   std::unique_ptr<IExtensionUnitControl>& out) {
  return CV4l2ExtensionUnit::Open(function.videoNode, out);
}

std::unique_ptr<IDeviceEnumerator> CreateDeviceEnumerator() {
  return std::make_unique<CLinuxDeviceEnumerator>();
}
