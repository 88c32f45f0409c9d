#pragma once

#include <cstdint>
#include <span>
#include <string_view>

enum class SimStorageKind { kSpiFlash, kNorFlash, kEeprom8, kEeprom16, kMtp, kOtp };

// One controller family of the built-in catalogue, as the silicon presents itself: the two
// identification bytes at 0xFE21, the kind of code storage it boots from, and where a valid
// image keeps its configuration area and tag.
struct CSimControllerFamily {
  std::string_view name;  // the catalogue's "Ic Name"
  uint8_t idByte0;        // memory 0xFE21
  uint8_t idByte1;        // memory 0xFE22
  uint8_t chipInfo;
  SimStorageKind storage;
  bool mipiBridge;
  uint32_t configAddress;
  uint32_t tagAddress;
};

std::span<const CSimControllerFamily> SimControllerFamilies();
// nullptr when no family has that name.
const CSimControllerFamily* FindSimControllerFamily(std::string_view name);
