#pragma once

#include <cstdint>
#include <set>

#include "platform/UsbDevice.h"

class CSimController;

// The simulated controller as an opened USB device: one handle on one enumeration of it.
// After the controller resets or is unplugged the handle stays dead, as a usbfs handle does;
// open a new one on the device that comes back.
class CSimUsbDevice final : public IUsbDevice {
 public:
  explicit CSimUsbDevice(CSimController& controller);

  TransferResult ControlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue,
                                 uint16_t wIndex, uint8_t* data, uint16_t length,
                                 uint32_t timeoutMs) override;
  uint32_t ClaimInterface(uint8_t interfaceNumber) override;
  void ReleaseInterface(uint8_t interfaceNumber) override;

  bool IsClaimed(uint8_t interfaceNumber) const { return m_claimed.count(interfaceNumber) != 0; }

 private:
  CSimController& m_controller;
  uint64_t m_generation;
  std::set<uint8_t> m_claimed;
};
