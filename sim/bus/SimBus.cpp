/*
 * Connects simulated camera controllers to a simulated USB enumerator. Each camera gets a slot
 * that listens to its controller: leaving the bus removes the camera's function from the
 * enumerator, and returning builds a new one from the identity the controller presents then. Hubs
 * must be added before the cameras that name them by index. The bus mutex guards hubs, slots and
 * device numbers, and it is released before calls that plug or unplug in the enumerator.
 */
#include "sim/bus/SimBus.h"

#include <cstdlib>

#include "sim/bus/SimDeviceMonitor.h"
#include "sim/controller/SimController.h"
#include "sim/controller/SimExtensionUnitControl.h"
#include "sim/controller/SimUsbDevice.h"

class CSimBus::CSlot final : public ISimBusListener {
 public:
  CSlot(CSimBus& bus, size_t hub, uint8_t port, std::shared_ptr<CSimController> controller)
      : bus(bus), hub(hub), port(port), controller(std::move(controller)) {}

  void OnLeaveBus() override { bus.UnplugSlot(*this); }
  void OnReturnToBus() override { bus.PlugSlot(*this); }

  CSimBus& bus;
  size_t hub;
  uint8_t port;
  std::shared_ptr<CSimController> controller;
  std::string identifier;  // of the function while it is on the bus
  uint8_t deviceNumber = 0;
};

CSimBus::CSimBus() = default;

CSimBus::~CSimBus() {
  // Controllers are shared and may outlive the bus, so each must forget its slot before the slots
  // are destroyed.
  for (auto& slot : m_cameras) slot->controller->SetBusListener(nullptr);
}

std::unique_ptr<IDeviceMonitor> CSimBus::CreateMonitor() {
  return std::make_unique<CSimDeviceMonitor>(m_enumerator);
}

size_t CSimBus::AddHub(const std::string& location, uint32_t speedClass) {
  std::lock_guard lock(m_mutex);
  CHub hub;
  hub.location = location;
  hub.busNumber = static_cast<uint8_t>(std::atoi(location.c_str()));
  // The bus number is the leading number of the location, so "2-1" gives 2; a location without one
  // falls back to bus 1.
  if (hub.busNumber == 0) hub.busNumber = 1;
  hub.speedClass = speedClass;
  m_hubs.push_back(hub);
  return m_hubs.size() - 1;
}

size_t CSimBus::AddCamera(size_t hub, uint8_t port, std::shared_ptr<CSimController> controller) {
  CSlot* added;
  size_t index;
  {
    std::lock_guard lock(m_mutex);
    m_cameras.push_back(std::make_unique<CSlot>(*this, hub, port, std::move(controller)));
    // The slot is held by pointer, so its address stays good as the listener when m_cameras grows.
    added = m_cameras.back().get();
    index = m_cameras.size() - 1;
  }
  CSlot& slot = *added;
  slot.controller->SetBusListener(&slot);
  // A controller already on the bus is plugged in here, without waiting for it to report a return.
  if (slot.controller->IsOnBus()) PlugSlot(slot);
  return index;
}

CSimController& CSimBus::Camera(size_t index) {
  std::lock_guard lock(m_mutex);
  return *m_cameras.at(index)->controller;
}

std::string CSimBus::LocationOf(size_t index) const {
  const CSlot& slot = *m_cameras.at(index);
  return m_hubs.at(slot.hub).location + "." + std::to_string(slot.port);
}

// Finds the function through the identifier the slot has while plugged in. When the camera is off
// the bus it returns false and leaves out untouched.
bool CSimBus::Function(size_t index, UsbCameraFunction& out) {
  std::string identifier;
  {
    std::lock_guard lock(m_mutex);
    identifier = m_cameras.at(index)->identifier;
  }
  if (identifier.empty()) return false;
  for (UsbCameraFunction& f : m_enumerator.ListCameraFunctions()) {
    if (f.identifier == identifier) {
      out = std::move(f);
      return true;
    }
  }
  return false;
}

// Goes through the controller, not the slot. Camera has released m_mutex by then, so the listener
// can take it in UnplugSlot.
void CSimBus::Unplug(size_t index) { Camera(index).Unplug(); }
void CSimBus::Plug(size_t index) { Camera(index).Plug(); }

// Needs m_mutex held by the caller.
uint8_t CSimBus::NextDeviceNumber(uint8_t busNumber) {
  // Device numbers run up to 127 and wrap, skipping the ones in use, as the kernel's do.
  for (int tries = 0; tries < 127; ++tries) {
    m_lastNumber = static_cast<uint8_t>(m_lastNumber % 127 + 1);
    // Number 1 is never handed out, so after 127 the search goes on at 2.
    if (m_lastNumber < 2) continue;
    if (!m_numbersInUse.count({busNumber, m_lastNumber})) break;
  }
  m_numbersInUse.insert({busNumber, m_lastNumber});
  return m_lastNumber;
}

void CSimBus::PlugSlot(CSlot& slot) {
  // The controller is asked before the bus takes its lock: its own lock is held while it
  // tells the bus that it came back.
  const CSimUsbIdentity identity = slot.controller->PresentedIdentity();
  std::shared_ptr<IUsbDevice> usb = std::make_shared<CSimUsbDevice>(*slot.controller);
  std::shared_ptr<IExtensionUnitControl> unit =
      std::make_shared<CSimExtensionUnitControl>(*slot.controller);
  UsbCameraFunction f;
  {
    std::lock_guard lock(m_mutex);
    const CHub& hub = m_hubs.at(slot.hub);
    f.interfaceNumber = kSimVideoControlInterface;
    f.locationPath = hub.location + "." + std::to_string(slot.port);
    // Built from the hub location, port and interface, so a camera that returns to its port keeps
    // its identifier while its device number is chosen anew.
    f.identifier = "sim:" + f.locationPath + ":1." + std::to_string(f.interfaceNumber);
    const std::string device = "sim:" + f.locationPath;
    const std::string hubId = "sim:" + hub.location;
    const std::string root = "sim:usb" + std::to_string(hub.busNumber);
    f.parentHub = {m_enumerator.HandleFor(hubId), hubId};
    // Ordered from the device upwards: the camera, its hub, then the root hub of the bus.
    f.ancestors = {{m_enumerator.HandleFor(device), device},
                   f.parentHub,
                   {m_enumerator.HandleFor(root), root}};
    f.underRootHub = true;
    f.hubSpeedClass = hub.speedClass;
    f.vendorId = identity.vendorId;
    f.productId = identity.productId;
    f.bcdDevice = identity.bcdDevice;
    f.manufacturer = identity.manufacturer;
    f.product = identity.product;
    f.serial = identity.serialNumber;
    f.busNumber = hub.busNumber;
    f.deviceNumber = slot.deviceNumber = NextDeviceNumber(hub.busNumber);
    f.portNumber = slot.port;
    // The node follows the slot's position, two apart, so the camera at index 3 is /dev/video6
    // each time it is plugged in.
    for (size_t i = 0; i < m_cameras.size(); ++i)
      if (m_cameras[i].get() == &slot) f.videoNode = "/dev/video" + std::to_string(2 * i);
    slot.identifier = f.identifier;
  }
  m_enumerator.Plug(std::move(f), std::move(usb), std::move(unit));
}

void CSimBus::UnplugSlot(CSlot& slot) {
  std::string identifier;
  {
    std::lock_guard lock(m_mutex);
    identifier = slot.identifier;
    // Cleared under the lock, so a second call before the next plug finds it empty and does not
    // unplug the function again.
    slot.identifier.clear();
    const CHub& hub = m_hubs.at(slot.hub);
    m_numbersInUse.erase({hub.busNumber, slot.deviceNumber});
  }
  if (!identifier.empty()) m_enumerator.Unplug(identifier);
}
