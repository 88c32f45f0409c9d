/*
 * Reads the two identification bytes in one transfer and moves single registers by passing one
 * byte as a one-element span; a failed transfer is reported to the caller, not retried.
 */
#include "memory/ControllerKey.h"

#include "memory/StorageCommands.h"

std::optional<CControllerId> ReadControllerId(IStorageCommands& commands) {
  std::array<uint8_t, 2> id{};
  if (!commands.ReadMem(kIdentificationAddress, id)) return std::nullopt;
  return CControllerId{id[0], id[1]};
}

bool ReadRegister(IStorageCommands& commands, uint16_t address, uint8_t& value) {
  return commands.ReadMem(address, std::span<uint8_t>(&value, 1));
}

bool WriteRegister(IStorageCommands& commands, uint16_t address, uint8_t value) {
  return commands.WriteMem(address, std::span<const uint8_t>(&value, 1));
}
