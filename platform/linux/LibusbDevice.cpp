/*
 * Finds a USB device by its bus and device numbers, runs control transfers on it and keeps track
 * of the interfaces claimed on it. Open searches a fresh libusb list, checks the port path and
 * gives the context and handle to the new object, which closes both when it is destroyed. Each
 * claim is a map entry whose destructor releases the interface, so erasing or clearing entries is
 * the whole release path.
 */
#include "platform/linux/LibusbDevice.h"

#include <cstdlib>
#include <vector>

#include "platform/SystemError.h"
#include "platform/linux/LibusbError.h"

namespace {
// "1-2.3" -> bus 1, ports {2, 3}
bool ParseLocation(const std::string& location, uint8_t& bus, std::vector<uint8_t>& ports) {
  const char* p = location.c_str();
  char* end = nullptr;
  unsigned long v = std::strtoul(p, &end, 10);
  if (end == p || *end != '-' || v > 255) return false;
  bus = uint8_t(v);
  ports.clear();
  // Each round starts on the separator that ended the last number: "1-2.3" pushes 2, then 3, and
  // stops at the terminator. "1-2." is refused because no digits follow the dot.
  do {
    p = end + 1;
    v = std::strtoul(p, &end, 10);
    if (end == p || v > 255) return false;
    ports.push_back(uint8_t(v));
  } while (*end == '.');
  return *end == '\0';
}

// A location that cannot be parsed matches no device.
bool IsAtLocation(libusb_device* dev, const std::string& location) {
  uint8_t bus = 0;
  std::vector<uint8_t> wanted;
  if (!ParseLocation(location, bus, wanted)) return false;
  uint8_t ports[8];
  int n = libusb_get_port_numbers(dev, ports, sizeof ports);
  return n >= 0 && libusb_get_bus_number(dev) == bus &&
         std::vector<uint8_t>(ports, ports + n) == wanted;
}
}  // namespace

uint32_t CLibusbDevice::Open(uint8_t busNumber, uint8_t deviceNumber, const std::string& location,
                             std::unique_ptr<IUsbDevice>& out) {
  out.reset();
  libusb_context* context = nullptr;
  int r = libusb_init(&context);
  if (r < 0) return SystemErrorFromLibusb(r);

  libusb_device** list = nullptr;
  ssize_t count = libusb_get_device_list(context, &list);
  if (count < 0) {
    libusb_exit(context);
    return SystemErrorFromLibusb(int(count));
  }
  libusb_device_handle* handle = nullptr;
  // Stays as it is when no device has these numbers or the one that has them sits elsewhere. It
  // becomes kSysOk only through a successful libusb_open, so handle is set whenever error is
  // kSysOk.
  uint32_t error = kSysDeviceNotConnected;
  for (ssize_t i = 0; i < count; ++i) {
    libusb_device* dev = list[i];
    if (libusb_get_bus_number(dev) != busNumber || libusb_get_device_address(dev) != deviceNumber)
      continue;
    if (IsAtLocation(dev, location)) error = SystemErrorFromLibusb(libusb_open(dev, &handle));
    // The two numbers name one device, so the search ends here even if its location differs or
    // opening failed.
    break;
  }
  // The 1 drops the list's reference to each device; an open handle holds a reference of its own.
  libusb_free_device_list(list, 1);
  if (error != kSysOk) {
    libusb_exit(context);
    return error;
  }
  out.reset(new CLibusbDevice(context, handle));
  return kSysOk;
}

CLibusbDevice::~CLibusbDevice() {
  // The claims use m_handle in their destructors, and members are destroyed only after this body,
  // so they must go before the handle is closed.
  m_claims.clear();
  libusb_close(m_handle);
  libusb_exit(m_context);
}

TransferResult CLibusbDevice::ControlTransfer(uint8_t bmRequestType, uint8_t bRequest,
                                              uint16_t wValue, uint16_t wIndex, uint8_t* data,
                                              uint16_t length, uint32_t timeoutMs) {
  int r = libusb_control_transfer(m_handle, bmRequestType, bRequest, wValue, wIndex, data, length,
                                  timeoutMs);
  if (r < 0) return {SystemErrorFromLibusb(r), 0};
  return {kSysOk, uint32_t(r)};
}

uint32_t CLibusbDevice::ClaimInterface(uint8_t interfaceNumber) {
  std::lock_guard lock(m_claimMutex);
  // Claims are not counted: repeated calls succeed, and a single ReleaseInterface undoes them all.
  if (m_claims.count(interfaceNumber)) return kSysOk;
  // While the camera driver holds the interface, usbfs refuses the claim (busy).
  int active = libusb_kernel_driver_active(m_handle, interfaceNumber);
  bool detached = false;
  if (active == 1) {
    int r = libusb_detach_kernel_driver(m_handle, interfaceNumber);
    // NOT_FOUND means the driver went away after the query above. The claim goes ahead, and
    // detached stays false so that no driver is attached later.
    if (r < 0 && r != LIBUSB_ERROR_NOT_FOUND) return SystemErrorFromLibusb(r);
    detached = r == 0;
  } else if (active < 0 && active != LIBUSB_ERROR_NOT_SUPPORTED) {
    return SystemErrorFromLibusb(active);
  }
  int r = libusb_claim_interface(m_handle, interfaceNumber);
  if (r < 0) {
    // Leave the camera as it was found.
    if (detached) libusb_attach_kernel_driver(m_handle, interfaceNumber);
    return SystemErrorFromLibusb(r);
  }
  m_claims[interfaceNumber] =
      std::make_unique<CInterfaceClaim>(m_handle, interfaceNumber, detached);
  return kSysOk;
}

void CLibusbDevice::ReleaseInterface(uint8_t interfaceNumber) {
  std::lock_guard lock(m_claimMutex);
  m_claims.erase(interfaceNumber);
}

CLibusbDevice::CInterfaceClaim::~CInterfaceClaim() {
  // Both fail harmlessly (no device) when the camera has left the bus.
  libusb_release_interface(m_handle, m_number);
  // The driver can bind only once the interface is released, and it is attached only if this claim
  // detached it.
  if (m_driverDetached) libusb_attach_kernel_driver(m_handle, m_number);
}
