/*
 * Ties a handle to the controller's generation at the time it was opened. Transfers pass that
 * number along for the controller to judge, while claims are checked against it here and kept per
 * handle.
 */
#include "sim/controller/SimUsbDevice.h"

#include "platform/SystemError.h"
#include "sim/controller/SimController.h"

CSimUsbDevice::CSimUsbDevice(CSimController& controller)
    : m_controller(controller), m_generation(controller.Generation()) {}

TransferResult CSimUsbDevice::ControlTransfer(uint8_t bmRequestType, uint8_t bRequest,
                                              uint16_t wValue, uint16_t wIndex, uint8_t* data,
                                              uint16_t length, uint32_t timeoutMs) {
  return m_controller.ControlTransfer(m_generation, false, bmRequestType, bRequest, wValue, wIndex,
                                      data, length, timeoutMs);
}

uint32_t CSimUsbDevice::ClaimInterface(uint8_t interfaceNumber) {
  // Being on the bus is not enough: after a re-enumeration the generation differs and an old
  // handle stays refused.
  if (m_generation != m_controller.Generation() || !m_controller.IsOnBus()) {
    return kSysDeviceNotConnected;
  }
  // The configuration has the video-control interface 0 and the streaming interface 1.
  if (interfaceNumber > 1) return kSysInvalidParameter;
  // A set, so claiming twice succeeds and one release undoes both.
  m_claimed.insert(interfaceNumber);
  return kSysOk;
}

void CSimUsbDevice::ReleaseInterface(uint8_t interfaceNumber) { m_claimed.erase(interfaceNumber); }
