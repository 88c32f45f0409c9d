#pragma once

#include <array>
#include <cstdint>
#include <optional>

class IStorageCommands;

// The two identification bytes of the controller at 0xFE21, as the storage steps tell the
// controller families apart by them.
struct CControllerId {
  uint8_t b0;
  uint8_t b1;

  // The high nibbles of both bytes: the key of the GPIO arrangements and of the 7399.
  uint16_t NibbleKey() const { return uint16_t((b1 & 0xF0) << 8 | (b0 & 0xF0)); }
  // The high nibble of the second byte with the whole first byte: the key of the 7348.
  uint16_t WideKey() const { return uint16_t((b1 >> 4) << 12 | b0); }
};

inline constexpr uint16_t kIdentificationAddress = 0xFE21;

// nullopt when the registers cannot be read.
std::optional<CControllerId> ReadControllerId(IStorageCommands& commands);

// One byte of a controller register.
bool ReadRegister(IStorageCommands& commands, uint16_t address, uint8_t& value);
bool WriteRegister(IStorageCommands& commands, uint16_t address, uint8_t value);
