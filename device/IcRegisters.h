#pragma once

#include <array>
#include <cstdint>
#include <functional>

// The two identification registers of a controller, as compared with the register sections
// of an IC INI.
struct CIcRegisters {
  uint8_t reg1 = 0;
  uint8_t reg2 = 0;
  friend bool operator==(const CIcRegisters&, const CIcRegisters&) = default;
};

// Controller memory address of the two identification bytes (read with ReadMem).
inline constexpr uint16_t kIcIdentificationAddress = 0xFE21;

// Reads the two bytes at kIcIdentificationAddress into `bytes`; false when the read failed.
// The bytes arrive preset to 0xFF, so a failed read that writes nothing leaves 0xFF.
using IcIdentificationReader = std::function<bool(std::array<uint8_t, 2>& bytes)>;

// Turns the bytes read from the controller into the registers: the high nibbles of both
// bytes, except that 0x00/0x60 gives (0xFF, 0xFF), and 0x00/0x4x is read a second time, when
// the full first byte tells the 7375D (0x00) from the 7324 revision answering 0x01/0x4x, which
// is given the 7324's (0x00, 0x50). A failed read gives 0xFF bytes, hence (0xF0, 0xF0) after
// the first read, which no entry carries. Without a reader (no device open) both are 0.
CIcRegisters ReadIcRegisters(const IcIdentificationReader& read);

// An image built for chip identifier `imageChip` fits a controller whose ChipInfo is
// `chipInfo`: equal, or 8 and 9 either way (the 7316 and the 7383 share images).
bool ChipInfoFits(uint8_t imageChip, uint8_t chipInfo);

// The largest chip identifier the five bits of an image header hold.
inline constexpr uint8_t kMaxHeaderChipId = 31;

// Whether an image carrying `imageChip` may be burned on a controller whose ChipInfo is
// `chipInfo`. Besides ChipInfoFits: a ChipInfo the five bits of an image header cannot hold
// (the 7309's 255) is carried there as its low five bits (31). An image without a
// configuration area keeps chip identifier 0xFF, which fits 255 itself.
bool ImageFitsController(uint8_t imageChip, uint8_t chipInfo);

// 0 when the image fits (ImageFitsController), else the failure code 41715 ("Firmware is not
// for the device!").
uint32_t CheckFirmwareForController(uint8_t imageChip, uint8_t chipInfo);
