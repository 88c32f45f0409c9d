#pragma once

#include <cstddef>
#include <cstdint>

// The reflected CRC-32 of IEEE 802.3 (polynomial 0xEDB88320), as zlib computes it for start 0.
// A null data pointer gives 0.
uint32_t Crc32(const uint8_t* data, size_t length, uint32_t start);
