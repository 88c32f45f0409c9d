#pragma once

#include <cstdint>
#include <span>

// A device on the controller's I2C bus, reached by the long I2C transfers (16-bit register,
// the slave address in the command): an image sensor, or a MIPI bridge's mailboxes. The
// register arrives as sent; bit 15 of a long write's register says whether more pieces of
// the same write follow, which the target decodes itself.
class ISimI2cTarget {
 public:
  virtual ~ISimI2cTarget() = default;
  // false: the target did not acknowledge (the controller reports a hardware error).
  virtual bool ReadRegisters(uint16_t reg, std::span<uint8_t> out) = 0;
  virtual bool WriteRegisters(uint16_t reg, std::span<const uint8_t> in) = 0;
};
