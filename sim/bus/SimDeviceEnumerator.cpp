/*
 * Holds the camera functions plugged into the simulated bus and hands out devices that stop
 * answering once their function leaves. Plugging stores an entry with a presence flag, and a
 * device opened from it shares that flag, so unplugging reaches devices that are already open.
 * Handles sit in a separate map that unplugging does not touch, which is how an identifier keeps
 * its number. One mutex guards the tables, and monitors are called after it is released, so a
 * callback may come back and list or open devices.
 */
#include "sim/bus/SimDeviceEnumerator.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/SystemError.h"
#include "sim/bus/SimDeviceMonitor.h"

namespace {
// What a device opened from the bus holds: the simulated device while it is plugged in.
class CSimOpenedUsbDevice final : public IUsbDevice {
 public:
  CSimOpenedUsbDevice(std::shared_ptr<IUsbDevice> device,
                      std::shared_ptr<std::atomic<bool>> present)
      : m_device(std::move(device)), m_present(std::move(present)) {}

  TransferResult ControlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue,
                                 uint16_t wIndex, uint8_t* data, uint16_t length,
                                 uint32_t timeoutMs) override {
    // The flag is read once, at the start, so a request already forwarded runs to its end even if
    // the function leaves meanwhile.
    if (!*m_present) return {kSysDeviceNotConnected, 0};
    return m_device->ControlTransfer(bmRequestType, bRequest, wValue, wIndex, data, length,
                                     timeoutMs);
  }
  uint32_t ClaimInterface(uint8_t interfaceNumber) override {
    if (!*m_present) return kSysDeviceNotConnected;
    return m_device->ClaimInterface(interfaceNumber);
  }
  void ReleaseInterface(uint8_t interfaceNumber) override {
    // There is no status to return, so after an unplug the release is simply dropped.
    if (*m_present) m_device->ReleaseInterface(interfaceNumber);
  }

 private:
  std::shared_ptr<IUsbDevice> m_device;
  // Shared with the enumerator's entry. Once cleared it stays false, because a later plug makes a
  // new flag.
  std::shared_ptr<std::atomic<bool>> m_present;
};

// The same presence check for the extension unit path, so both ways into a camera fail alike after
// an unplug.
class CSimOpenedExtensionUnit final : public IExtensionUnitControl {
 public:
  CSimOpenedExtensionUnit(std::shared_ptr<IExtensionUnitControl> unit,
                          std::shared_ptr<std::atomic<bool>> present)
      : m_unit(std::move(unit)), m_present(std::move(present)) {}

  TransferResult Query(uint8_t unitId, uint8_t selector, uint8_t request, uint8_t* data,
                       uint16_t size) override {
    if (!*m_present) return {kSysDeviceNotConnected, 0};
    return m_unit->Query(unitId, selector, request, data, size);
  }

 private:
  std::shared_ptr<IExtensionUnitControl> m_unit;
  std::shared_ptr<std::atomic<bool>> m_present;
};

// Copies what a listener needs out of the function, so a removal can be described after its entry
// is gone.
DeviceChange ChangeOf(DeviceChange::Kind kind, const UsbCameraFunction& f) {
  DeviceChange change;
  change.kind = kind;
  change.identifier = f.identifier;
  change.interfaceNumber = f.interfaceNumber;
  change.locationPath = f.locationPath;
  change.busNumber = f.busNumber;
  change.deviceNumber = f.deviceNumber;
  return change;
}
}  // namespace

CSimDeviceEnumerator::~CSimDeviceEnumerator() = default;

// For location "1-1.4" and interface 0 an empty identifier becomes "sim:1-1.4:0". When that
// identifier is still plugged in, monitors hear its removal first and then the arrival.
DevInst CSimDeviceEnumerator::Plug(UsbCameraFunction function, std::shared_ptr<IUsbDevice> usb,
                                   std::shared_ptr<IExtensionUnitControl> extensionUnit) {
  if (function.identifier.empty())
    function.identifier =
        "sim:" + function.locationPath + ":" + std::to_string(function.interfaceNumber);
  // A function plugged in again without leaving first leaves now.
  Unplug(function.identifier);
  DevInst devInst;
  {
    std::lock_guard lock(m_mutex);
    // emplace leaves a known identifier's handle alone and the counter moves only for a new one:
    // the first two identifiers get 1 and 2, and plugging the first again gives 1.
    auto [it, added] = m_handles.emplace(function.identifier, m_nextHandle);
    if (added) ++m_nextHandle;
    devInst = function.devInst = it->second;
    // Port 0 counts as not given, so the number after the last '-' or '.' is used: "1-1.4" gives 4
    // and "1-2" gives 2. A path without a separator leaves it 0.
    if (function.portNumber == 0) {
      size_t cut = function.locationPath.find_last_of("-.");
      if (cut != std::string::npos)
        function.portNumber = uint8_t(std::atoi(function.locationPath.c_str() + cut + 1));
    }
    m_entries[function.identifier] = {function, std::move(usb), std::move(extensionUnit),
                                      std::make_shared<std::atomic<bool>>(true)};
  }
  // Sent with the lock released, because Notify takes the same mutex and std::mutex is not
  // recursive.
  Notify(ChangeOf(DeviceChange::kArrived, function));
  return devInst;
}

bool CSimDeviceEnumerator::Unplug(const std::string& identifier) {
  UsbCameraFunction gone;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(identifier);
    if (it == m_entries.end()) return false;
    *it->second.present = false;
    // Copied before the erase destroys it, since the notice below still needs the details.
    gone = it->second.function;
    m_entries.erase(it);
  }
  Notify(ChangeOf(DeviceChange::kRemoved, gone));
  return true;
}

// Draws on the same map and counter as Plug, so a hub and a function with different identifiers
// cannot share a handle.
DevInst CSimDeviceEnumerator::HandleFor(const std::string& identifier) {
  std::lock_guard lock(m_mutex);
  auto [it, added] = m_handles.emplace(identifier, m_nextHandle);
  if (added) ++m_nextHandle;
  return it->second;
}

std::vector<UsbCameraFunction> CSimDeviceEnumerator::ListCameraFunctions() {
  std::vector<UsbCameraFunction> functions;
  {
    std::lock_guard lock(m_mutex);
    for (const auto& [id, entry] : m_entries) functions.push_back(entry.function);
  }
  FinishCameraFunctionList(functions);
  return functions;
}

// Searches a fresh list, so the record has been through FinishCameraFunctionList like any listed
// one. When the handle matches nothing, out is left as it was.
uint32_t CSimDeviceEnumerator::GetCameraFunction(DevInst devInst, UsbCameraFunction& out) {
  for (UsbCameraFunction& f : ListCameraFunctions()) {
    if (f.devInst == devInst) {
      out = std::move(f);
      return kSysOk;
    }
  }
  return kSysDeviceNotConnected;
}

CSimDeviceEnumerator::Entry* CSimDeviceEnumerator::FindCurrent(const UsbCameraFunction& function) {
  auto it = m_entries.find(function.identifier);
  // The same identifier may have come back under another device number. Comparing both numbers
  // keeps a caller with an old record from opening the new device.
  if (it == m_entries.end() || it->second.function.busNumber != function.busNumber ||
      it->second.function.deviceNumber != function.deviceNumber)
    return nullptr;
  return &it->second;
}

uint32_t CSimDeviceEnumerator::OpenUsbDevice(const UsbCameraFunction& function,
                                             std::unique_ptr<IUsbDevice>& out) {
  // Cleared first, so a failed open leaves no earlier device in out.
  out.reset();
  std::lock_guard lock(m_mutex);
  Entry* entry = FindCurrent(function);
  if (!entry) return kSysDeviceNotConnected;
  if (!entry->usb) return kSysNotSupported;
  out = std::make_unique<CSimOpenedUsbDevice>(entry->usb, entry->present);
  return kSysOk;
}

uint32_t CSimDeviceEnumerator::OpenExtensionUnit(const UsbCameraFunction& function,
                                                 std::unique_ptr<IExtensionUnitControl>& out) {
  out.reset();
  std::lock_guard lock(m_mutex);
  Entry* entry = FindCurrent(function);
  if (!entry) return kSysDeviceNotConnected;
  if (!entry->extensionUnit) return kSysNotSupported;
  out = std::make_unique<CSimOpenedExtensionUnit>(entry->extensionUnit, entry->present);
  return kSysOk;
}

void CSimDeviceEnumerator::AddMonitor(CSimDeviceMonitor* monitor) {
  std::lock_guard lock(m_mutex);
  m_monitors.push_back(monitor);
}

void CSimDeviceEnumerator::RemoveMonitor(CSimDeviceMonitor* monitor) {
  std::lock_guard lock(m_mutex);
  m_monitors.erase(std::remove(m_monitors.begin(), m_monitors.end(), monitor), m_monitors.end());
}

void CSimDeviceEnumerator::Notify(const DeviceChange& change) {
  // Iterates over a copy, because OnChange may lead back here and add or remove a monitor. The
  // pointers are not owned and must stay valid until the loop ends.
  std::vector<CSimDeviceMonitor*> monitors;
  {
    std::lock_guard lock(m_mutex);
    monitors = m_monitors;
  }
  for (CSimDeviceMonitor* monitor : monitors) monitor->OnChange(change);
}
