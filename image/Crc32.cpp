#include "image/Crc32.h"

#include <array>

namespace {

// The table is built from the polynomial's terms so that it reads like the generator it is.
constexpr std::array<uint32_t, 256> MakeTable() {
  constexpr int kTerms[] = {0, 1, 2, 4, 5, 7, 8, 10, 11, 12, 16, 22, 23, 26};
  uint32_t poly = 0;
  for (int term : kTerms) poly |= 1u << (31 - term);
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? poly ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

}  // namespace

uint32_t Crc32(const uint8_t* data, size_t length, uint32_t start) {
  if (!data) return 0;
  uint32_t reg = ~start;
  for (size_t i = 0; i < length; ++i) reg = kTable[(reg ^ data[i]) & 0xFF] ^ (reg >> 8);
  return ~reg;
}
