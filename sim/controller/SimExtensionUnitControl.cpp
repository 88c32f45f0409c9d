/*
 * Passes extension-unit queries to the simulated controller as UVC class requests, after the
 * checks a camera driver makes on its own. Refusals for a lost device, an unknown unit or a wrong
 * size come from here, without the query itself reaching the controller.
 */
#include "sim/controller/SimExtensionUnitControl.h"

#include "platform/SystemError.h"
#include "sim/controller/SimController.h"

namespace {
constexpr uint8_t kUvcGetInfo = 0x86;
// The camera driver's time-out for a control request.
constexpr uint32_t kDriverTimeoutMs = 5000;
}  // namespace

CSimExtensionUnitControl::CSimExtensionUnitControl(CSimController& controller)
    : m_controller(controller), m_generation(controller.Generation()) {}

TransferResult CSimExtensionUnitControl::DeviceRequest(uint8_t unitId, uint8_t selector,
                                                       uint8_t request, uint8_t* data,
                                                       uint16_t size) {
  // Bit 7 of the request marks a device-to-host transfer: 0x81 goes out with 0xA1, 0x01 with 0x21.
  uint8_t bmRequestType = (request & 0x80) ? 0xA1 : 0x21;
  return m_controller.ControlTransfer(
      m_generation, true, bmRequestType, request, uint16_t(selector << 8),
      uint16_t(unitId << 8 | kSimVideoControlInterface), data, size, kDriverTimeoutMs);
}

TransferResult CSimExtensionUnitControl::Query(uint8_t unitId, uint8_t selector, uint8_t request,
                                               uint8_t* data, uint16_t size) {
  // The generation is fixed at construction, so once the controller's has moved on this object
  // stays disconnected, even with the device back on the bus.
  if (m_generation != m_controller.Generation() || !m_controller.IsOnBus()) {
    return {kSysDeviceNotConnected, 0};
  }
  // The driver knows the units from the descriptors; an unknown one never reaches the device.
  if (unitId != m_controller.Config().descriptors.extensionUnitId) {
    return {kSysInvalidParameter, 0};
  }
  // These have fixed sizes and bypass the length cache; a caller's own GET_LEN does not update it.
  if (request == kUvcGetLen || request == kUvcGetInfo) {
    if (size != (request == kUvcGetLen ? 2 : 1)) return {kSysInvalidParameter, 0};
    return DeviceRequest(unitId, selector, request, data, size);
  }
  auto known = m_lengths.find(selector);
  if (known == m_lengths.end()) {
    uint8_t len[2] = {};
    TransferResult r = DeviceRequest(unitId, selector, kUvcGetLen, len, 2);
    // A failed GET_LEN leaves nothing cached, so the next query asks again.
    if (!r.ok()) return r;
    known = m_lengths.emplace(selector, uint16_t(len[0] | len[1] << 8)).first;
  }
  if (size != known->second) return {kSysInsufficientBuffer, 0};
  return DeviceRequest(unitId, selector, request, data, size);
}
