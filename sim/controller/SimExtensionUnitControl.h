#pragma once

#include <cstdint>
#include <map>

#include "platform/ExtensionUnitControl.h"

class CSimController;

// The simulated controller's extension unit as the camera driver offers it on a video node.
// Like uvcvideo it learns a control's length (GET_LEN) from the device the first time the
// control is used and then refuses a GET_CUR or SET_CUR of any other size
// (kSysInsufficientBuffer), even after the device changed the length. GET_LEN and GET_INFO
// go to the device every time.
class CSimExtensionUnitControl final : public IExtensionUnitControl {
 public:
  explicit CSimExtensionUnitControl(CSimController& controller);

  TransferResult Query(uint8_t unitId, uint8_t selector, uint8_t request, uint8_t* data,
                       uint16_t size) override;

 private:
  TransferResult DeviceRequest(uint8_t unitId, uint8_t selector, uint8_t request, uint8_t* data,
                               uint16_t size);

  CSimController& m_controller;
  uint64_t m_generation;
  std::map<uint8_t, uint16_t> m_lengths;  // per selector, as first read
};
