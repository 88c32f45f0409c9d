/*
 * Maps chip ids to model codes by table index and storage kinds to memory types.
 */
#include "image/ChipModels.h"

#include <array>

uint16_t ModelCodeOfChip(uint8_t chipId) {
  static constexpr std::array<uint16_t, 26> kModels = {
      0x7339, 0x7342, 0x7324, 0x7357, 0x7316, 0x7339, 0x7324, 0x7361, 0x7316,
      0x7383, 0x7348, 0x7390, 0x7372, 0x7345, 0x7352, 0x7399, 0x7387, 0x6230,
      0x7393, 0x7364, 0x7305, 0x6250, 0x7321, 0x7314, 0x6254, 0x7336};
  // Ids from 26 up fall back to 0x7316; id 10 gives 0x7348.
  return chipId < kModels.size() ? kModels[chipId] : 0x7316;
}

std::optional<uint32_t> MemoryTypeFromStorageKind(uint8_t storageKind) {
  switch (storageKind) {
    case 0x11:
      return 2;
    case 0x12:
      return 3;
    case 0x40:
      return 4;
    case 0x60:
      return 6;
    case 0x30:
    case 0x55:
    case 0x61:
      return 0;
    default:
      // Zero is a valid type, so an unknown kind needs nullopt.
      return std::nullopt;
  }
}
