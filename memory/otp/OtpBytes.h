#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "memory/otp/OtpMap.h"

// Byte helpers shared by the OTP layer's files.
namespace otp_bytes {

using Record = std::array<uint8_t, kVdRecordSize>;

// A big-endian 16-bit field, as the tables keep addresses and lengths.
inline uint32_t Word(const uint8_t* bytes) { return uint32_t(bytes[0]) << 8 | bytes[1]; }

inline bool AllZero(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// The addresses of a failure list: the first `count` of its nine.
inline std::vector<uint16_t> Listed(const std::array<uint8_t, 19>& list, uint32_t count) {
  std::vector<uint16_t> addresses;
  for (uint32_t j = 0; j < std::min(count, kOtpListedFailures); ++j) {
    addresses.push_back(uint16_t(list[1 + 2 * j] << 8 | list[2 + 2 * j]));
  }
  return addresses;
}

inline uint16_t NinthListed(const std::array<uint8_t, 19>& list) {
  return uint16_t(list[17] << 8 | list[18]);
}

}  // namespace otp_bytes
