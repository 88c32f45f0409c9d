#pragma once

#include <cstdint>

// The result of a transfer: a SystemError number (0 on success) and the bytes moved.
struct TransferResult {
  uint32_t error = 0;
  uint32_t transferred = 0;
  bool ok() const { return error == 0; }
};

// One opened USB device, reached through control transfers on endpoint 0 (device and
// configuration descriptors, UVC class requests to the video-control interface, vendor
// requests). Linux: libusb-1.0 over usbfs; simulated: the simulated controller.
class IUsbDevice {
 public:
  virtual ~IUsbDevice() = default;

  // bmRequestType bit 7 gives the direction: IN fills data, OUT sends it.
  virtual TransferResult ControlTransfer(uint8_t bmRequestType, uint8_t bRequest,
                                         uint16_t wValue, uint16_t wIndex, uint8_t* data,
                                         uint16_t length, uint32_t timeoutMs) = 0;

  // Class requests to an interface need it claimed; while claimed, a kernel driver bound
  // to it (uvcvideo) is detached, and it is re-attached on release.
  virtual uint32_t ClaimInterface(uint8_t interfaceNumber) = 0;
  virtual void ReleaseInterface(uint8_t interfaceNumber) = 0;
};
