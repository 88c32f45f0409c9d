#include "sim/controller/SimControllerFamily.h"

namespace {

// The identification bytes are chosen so that the host's reading of 0xFE21 gives each row's
// first register pair: the high nibbles as a rule; 0x01/0x40 stands for 0x00/0x50 (VTX7324);
// 0x00/0x60 reads as 0xFF/0xFF, so the VTX7348 answers 0x01/0x60 and the VTX7399 its second
// pair 0x10/0x10, which also selects their accelerated-download set-ups.
constexpr CSimControllerFamily kFamilies[] = {
    {"VTX7372", 0x00, 0xD0, 12, SimStorageKind::kSpiFlash, false, 0xEE00, 0xEFFE},
    {"VTX7375D", 0x00, 0x40, 6, SimStorageKind::kSpiFlash, false, 0xF000, 0xFFEE},
    {"VTX7324", 0x01, 0x40, 2, SimStorageKind::kSpiFlash, false, 0xE800, 0xEFEE},
    {"VTX7316", 0x00, 0xA0, 8, SimStorageKind::kSpiFlash, false, 0xE800, 0xEFEE},
    {"VTX7383", 0x00, 0xB0, 9, SimStorageKind::kSpiFlash, false, 0xE800, 0xEFEE},
    {"VTX7348", 0x01, 0x60, 10, SimStorageKind::kSpiFlash, false, 0x18000, 0x17FEE},
    {"VTX7390", 0x00, 0xC0, 11, SimStorageKind::kSpiFlash, false, 0xEE00, 0xEFEE},
    {"VTX7345", 0x00, 0xF0, 13, SimStorageKind::kSpiFlash, false, 0xEE00, 0xEFFE},
    {"VTX7352", 0x10, 0x00, 14, SimStorageKind::kSpiFlash, false, 0xAE00, 0xEFFE},
    {"VTX7399", 0x10, 0x10, 15, SimStorageKind::kSpiFlash, false, 0xAE00, 0x1EFFE},
    {"VTX7387", 0x10, 0x30, 16, SimStorageKind::kSpiFlash, false, 0xAE00, 0x0FFE},
    {"VTX7357", 0x00, 0x30, 3, SimStorageKind::kEeprom16, false, 0x0000, 0x0000},
    {"VTX7393", 0x10, 0x60, 18, SimStorageKind::kSpiFlash, false, 0xAE00, 0x0FFE},
    {"VTX7309", 0x00, 0x60, 255, SimStorageKind::kSpiFlash, true, 0, 0},
    {"VTX7364", 0x10, 0x80, 19, SimStorageKind::kEeprom16, false, 0x0000, 0x0000},
    {"VTX7305", 0x10, 0x90, 20, SimStorageKind::kSpiFlash, false, 0xAE00, 0x0FFE},
    {"VTX7321", 0x10, 0xC0, 22, SimStorageKind::kSpiFlash, false, 0xAE00, 0x0FFE},
    {"VTX7314", 0x10, 0xA0, 23, SimStorageKind::kSpiFlash, false, 0xAE00, 0x0FFE},
    {"VTX7336", 0x20, 0x00, 25, SimStorageKind::kSpiFlash, false, 0xAE00, 0x0FFE},
};

}  // namespace

std::span<const CSimControllerFamily> SimControllerFamilies() { return kFamilies; }

const CSimControllerFamily* FindSimControllerFamily(std::string_view name) {
  for (const auto& family : kFamilies) {
    if (family.name == name) return &family;
  }
  return nullptr;
}
