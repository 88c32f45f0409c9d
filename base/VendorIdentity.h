#pragma once

#include <array>
#include <cstdint>

// The controller maker's identity as the cameras present it. The carriers compare with these
// values and the simulated controller answers with them, so both read them from here.

// What a camera answers to the qualification command: the maker's 7-character brand name and
// a zero byte.
inline constexpr std::array<uint8_t, 8> kQualificationText = {'K', 'O', 'R', 'V', 'A',
                                                              'N', 'E', 0};

// The maker's USB vendor ID, which the older extension-unit search looks for in bytes 4-5 of
// a class-specific descriptor.
inline constexpr uint16_t kControllerVendorId = 0x2E1A;
