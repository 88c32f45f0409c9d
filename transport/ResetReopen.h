#pragma once

#include <cstdint>

// Results of a reset and reconnect besides 0 and the reset's own error.
inline constexpr uint32_t kResetBadRecord = 87;
inline constexpr uint32_t kResetNoPaths = 0x80004005;
inline constexpr uint32_t kResetTimeout = 1460;
inline constexpr uint32_t kResetStopped = 1223;  // a stop request ended a wait

// Counted waits end the search after this long; the whole procedure after the wait time
// and this much more.
inline constexpr uint32_t kResetCountedLimitMs = 15000;
inline constexpr uint32_t kResetOverallExtraMs = 30000;

// The identification code read from 0xFE21 (b0) and 0xFE22 (b1), and its coarse form.
inline uint32_t ResetIdCode(uint8_t b0, uint8_t b1) { return uint32_t(b1 >> 4) << 12 | b0; }
inline uint32_t ResetCoarseCode(uint8_t b0, uint8_t b1) {
  return uint32_t(b1 & 0xF0) << 8 | (b0 & 0xF0);
}
// Controllers whose boot code needs no hint at 0xFF92 before a reset.
bool ResetSkipsBootHint(uint8_t b0, uint8_t b1);
