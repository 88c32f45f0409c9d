#pragma once

#include <cstdint>
#include <functional>
#include <memory>

// The host computer's own I2C controller, for a camera whose MIPI bridge hangs directly on
// the host's I2C bus rather than behind a USB camera controller. Devices are addressed with
// their 8-bit slave address (the 7-bit address shifted left, write bit clear), and every
// transfer carries a 16-bit register, high byte first.
class II2cHost {
 public:
  virtual ~II2cHost() = default;
  // One combined transfer: the register, then `len` bytes read back. 0 or a system error.
  virtual uint32_t Read(uint8_t slave, uint16_t reg, uint8_t* buf, uint32_t len) = 0;
  // The register followed by `len` bytes of data in one transfer. 0 or a system error.
  virtual uint32_t Write(uint8_t slave, uint16_t reg, const uint8_t* data, uint32_t len) = 0;
};

// Opens the station's I2C host; nullptr when the station has none or it cannot be opened.
using I2cHostOpener = std::function<std::unique_ptr<II2cHost>()>;

// The opener of the host's I2C adapter with this number (on Linux "/dev/i2c-N"); an empty
// opener for a negative number, which stands for none.
I2cHostOpener CreateI2cHostOpener(int adapter);
