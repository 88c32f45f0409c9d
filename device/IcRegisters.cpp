/*
 * Reduces the raw identification bytes of a controller to the register pair that is matched
 * against the INIs, and decides whether an image fits a ChipInfo. Bytes 0x73 and 0x95, for
 * example, become (0x70, 0x90).
 */
#include "device/IcRegisters.h"

#include "base/StatusCodes.h"

static std::array<uint8_t, 2> ReadIdentificationBytes(const IcIdentificationReader& read) {
  std::array<uint8_t, 2> bytes = {0xFF, 0xFF};
  // Set again because a failed read may already have written one of the bytes.
  if (!read(bytes)) bytes = {0xFF, 0xFF};
  return bytes;
}

CIcRegisters ReadIcRegisters(const IcIdentificationReader& read) {
  if (!read) return {};
  std::array<uint8_t, 2> b = ReadIdentificationBytes(read);
  if (b[0] == 0x00 && b[1] == 0x60) return {0xFF, 0xFF};

  CIcRegisters regs{static_cast<uint8_t>(b[0] & 0xF0), static_cast<uint8_t>(b[1] & 0xF0)};
  if (regs != CIcRegisters{0x00, 0x40}) return regs;

  b = ReadIdentificationBytes(read);
  regs = {b[0], static_cast<uint8_t>(b[1] & 0xF0)};
  if (regs == CIcRegisters{0x01, 0x40}) regs = {0x00, 0x50};
  return regs;
}

bool ChipInfoFits(uint8_t imageChip, uint8_t chipInfo) {
  if (imageChip == chipInfo) return true;
  return (imageChip == 8 && chipInfo == 9) || (imageChip == 9 && chipInfo == 8);
}

bool ImageFitsController(uint8_t imageChip, uint8_t chipInfo) {
  if (ChipInfoFits(imageChip, chipInfo)) return true;
  // ChipInfo 40 is carried as 40 & 31 = 8, so image 8 fits it. Image 9 does not, as the exchange
  // of 8 and 9 isn't applied to the reduced value.
  return chipInfo > kMaxHeaderChipId && imageChip == (chipInfo & kMaxHeaderChipId);
}

uint32_t CheckFirmwareForController(uint8_t imageChip, uint8_t chipInfo) {
  return ImageFitsController(imageChip, chipInfo)
             ? 0u
             : static_cast<uint32_t>(kFirmwareIsNotForTheDevice);
}
