#pragma once

#include <libusb.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/UsbDevice.h"

// A camera's USB device opened through libusb (usbfs). Each device has a libusb context of
// its own, made at opening, so that it sees the bus as sysfs shows it at that moment and
// never a device list that lags behind a re-enumeration.
class CLibusbDevice final : public IUsbDevice {
 public:
  // Opens the device with this bus and device number; the device must sit at location
  // ("1-2.3"), so that a number the bus gave to another device in the meantime is refused.
  static uint32_t Open(uint8_t busNumber, uint8_t deviceNumber, const std::string& location,
                       std::unique_ptr<IUsbDevice>& out);

  ~CLibusbDevice() override;

  TransferResult ControlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue,
                                 uint16_t wIndex, uint8_t* data, uint16_t length,
                                 uint32_t timeoutMs) override;
  uint32_t ClaimInterface(uint8_t interfaceNumber) override;
  void ReleaseInterface(uint8_t interfaceNumber) override;

 private:
  // A claimed interface; the camera driver that had it is given it back on release.
  class CInterfaceClaim {
   public:
    CInterfaceClaim(libusb_device_handle* handle, uint8_t number, bool driverDetached)
        : m_handle(handle), m_number(number), m_driverDetached(driverDetached) {}
    ~CInterfaceClaim();
    CInterfaceClaim(const CInterfaceClaim&) = delete;
    CInterfaceClaim& operator=(const CInterfaceClaim&) = delete;

   private:
    libusb_device_handle* m_handle;
    uint8_t m_number;
    bool m_driverDetached;
  };

  CLibusbDevice(libusb_context* context, libusb_device_handle* handle)
      : m_context(context), m_handle(handle) {}

  libusb_context* m_context;
  libusb_device_handle* m_handle;
  std::mutex m_claimMutex;
  std::map<uint8_t, std::unique_ptr<CInterfaceClaim>> m_claims;
};
