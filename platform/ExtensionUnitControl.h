#pragma once

#include <cstdint>

#include "platform/UsbDevice.h"

// UVC request codes used on extension-unit controls.
enum UvcRequest : uint8_t {
  kUvcSetCur = 0x01,
  kUvcGetCur = 0x81,
  kUvcGetLen = 0x85,
};

// An extension unit reached through the camera stack (Linux: UVCIOC_CTRL_QUERY on the
// camera's /dev/videoN; the unit is addressed by its unit ID and a control selector).
class IExtensionUnitControl {
 public:
  virtual ~IExtensionUnitControl() = default;
  virtual TransferResult Query(uint8_t unitId, uint8_t selector, uint8_t request, uint8_t* data,
                               uint16_t size) = 0;
};
