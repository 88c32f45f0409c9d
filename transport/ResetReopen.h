#pragma once

#include <cstdint>

#include "transport/CamDevRecord.h"

class CEvent;

// Results of a reset and reconnect besides 0 and the reset's own error.
inline constexpr uint32_t kResetBadRecord = 87;
inline constexpr uint32_t kResetNoPaths = 0x80004005;
inline constexpr uint32_t kResetTimeout = 1460;
inline constexpr uint32_t kResetStopped = 1223;  // a stop request ended a wait

// Counted waits end the search after this long; the whole procedure after the wait time
// and this much more.
inline constexpr uint32_t kResetCountedLimitMs = 15000;
inline constexpr uint32_t kResetOverallExtraMs = 30000;

// Resets the camera of an open USB record with opcode 7, 8 or 9 and finds the same physical
// camera again at the same USB location; 0 when the record then describes the new device.
// unitId, v1 and v2 are used when pathsGiven, else the paths are probed. limitMs below 1
// means no limit on the counted waits (the overall bound still holds). wake may be null.
uint32_t KvCam_ResetAndReopen(CCamDevRecord* record, uint16_t value, uint8_t opcode, int unitId,
                              int v1, int v2, int pathsGiven, int preferExtUnit, uint32_t limitMs,
                              CEvent* wake, uint32_t waitMs);

// The identification code read from 0xFE21 (b0) and 0xFE22 (b1), and its coarse form.
inline uint32_t ResetIdCode(uint8_t b0, uint8_t b1) { return uint32_t(b1 >> 4) << 12 | b0; }
inline uint32_t ResetCoarseCode(uint8_t b0, uint8_t b1) {
  return uint32_t(b1 & 0xF0) << 8 | (b0 & 0xF0);
}
// Controllers whose boot code needs no hint at 0xFF92 before a reset.
bool ResetSkipsBootHint(uint8_t b0, uint8_t b1);
