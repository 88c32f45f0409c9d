#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ExtensionUnitControl.h"
#include "platform/UsbDevice.h"

// A device instance: a handle of the enumerator over one device (a camera function, a USB
// device or a hub). The same device keeps its handle for the enumerator's lifetime; 0 is none.
using DevInst = uint32_t;

struct UsbDeviceRef {
  DevInst devInst = 0;
  std::string identifier;  // the device's identifier text (Linux: its sysfs path)
};

// One USB camera function as listed: the video-control interface of a camera.
struct UsbCameraFunction {
  DevInst devInst = 0;
  std::string identifier;       // identifier text of the function (Linux: interface sysfs path)
  uint8_t interfaceNumber = 0;  // the "MI_xx" of the function (bInterfaceNumber)
  std::string friendlyName;     // the product string, or "Usb Video Device #%d"
  std::string locationPath;     // the USB location of the device, e.g. "1-2.3"
  // The USB devices above the function, from the camera's own device up to the root hub.
  std::vector<UsbDeviceRef> ancestors;
  bool underRootHub = false;   // the ancestor chain ends at a root hub
  uint32_t hubSpeedClass = 1;  // 3 below a USB 3 root hub, 2 below a USB 2 one, else 1
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint16_t bcdDevice = 0;
  // The strings of the device as the system read them (its first language), kept as read.
  std::string manufacturer;
  std::string product;
  std::string serial;
  // The node that changes each time the device re-enumerates.
  uint8_t busNumber = 0;
  uint8_t deviceNumber = 0;
  uint8_t portNumber = 0;  // the port on the parent hub (the device's bus address)
  UsbDeviceRef parentHub;
  std::string videoNode;  // "/dev/videoN" while the camera driver is bound, else empty

  // The camera's own USB device (the composite device above the function).
  const UsbDeviceRef* UsbDevice() const { return ancestors.empty() ? nullptr : &ancestors[0]; }
  // "/dev/bus/usb/BBB/DDD": the name that tells a re-enumerated camera from its old self.
  std::string DeviceNodeName() const;
};

// Lists the USB camera functions present and opens them. Linux: libudev/sysfs for the list,
// libusb for the USB device, V4L2 for the extension unit; simulated: the simulated bus.
class IDeviceEnumerator {
 public:
  virtual ~IDeviceEnumerator() = default;

  // The camera functions present now, ordered by location, then interface number.
  virtual std::vector<UsbCameraFunction> ListCameraFunctions() = 0;

  // The current state of one listed function; kSysDeviceNotConnected when it is gone.
  virtual uint32_t GetCameraFunction(DevInst devInst, UsbCameraFunction& out) = 0;

  // Opens the camera's USB device; 0 or a SystemError number. A record that no longer
  // matches the device on the bus (the camera re-enumerated) gives kSysDeviceNotConnected.
  virtual uint32_t OpenUsbDevice(const UsbCameraFunction& function,
                                 std::unique_ptr<IUsbDevice>& out) = 0;

  // Opens the camera's extension unit through the camera stack; kSysNotSupported when the
  // camera driver does not hold the function (no video node).
  virtual uint32_t OpenExtensionUnit(const UsbCameraFunction& function,
                                     std::unique_ptr<IExtensionUnitControl>& out) = 0;
};

// Orders a list as ListCameraFunctions gives it and names the functions without a product
// string "Usb Video Device #%d" after their place in the list.
void FinishCameraFunctionList(std::vector<UsbCameraFunction>& functions);

// Compares two USB locations ("1-2.10" after "1-2.9"): bus, then each port in turn.
int CompareUsbLocations(const std::string& a, const std::string& b);

// The platform's enumerator (Linux: libudev, libusb and V4L2).
std::unique_ptr<IDeviceEnumerator> CreateDeviceEnumerator();
