#pragma once

#include <cstdint>
#include <optional>

// The controller's model number for the hardware version descriptor of a chip identifier.
uint16_t ModelCodeOfChip(uint8_t chipId);

// Only the 7339 family protects its area with a checksum descriptor.
inline bool ChipHasChecksum(uint8_t chipId) { return chipId == 0 || chipId == 5; }

// The memory type code for the storage kind in byte 0 of the area header; none for a byte
// that names no storage.
std::optional<uint32_t> MemoryTypeFromStorageKind(uint8_t storageKind);

// An image fits a controller when its chip identifier is the controller's ChipInfo; the 7316
// and 7383 (8 and 9) share images.
inline bool ChipFitsController(uint8_t imageChipId, uint8_t chipInfo) {
  return imageChipId == chipInfo || (imageChipId == 8 && chipInfo == 9) ||
         (imageChipId == 9 && chipInfo == 8);
}
