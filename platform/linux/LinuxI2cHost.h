#pragma once

#include <memory>
#include <string>

#include "platform/I2cHost.h"

// The host's I2C controller through i2c-dev: one I2C_RDWR per transfer, the register written
// high byte first and, for a read, a repeated start into the read. The adapter must be a
// plain I2C adapter (an SMBus-only one cannot carry the long transfers).
class CLinuxI2cHost final : public II2cHost {
 public:
  // nullptr, with the reason in *whyNot, when the node cannot be opened or is not a plain
  // I2C adapter.
  static std::unique_ptr<CLinuxI2cHost> Open(const std::string& devNode, std::string* whyNot);
  ~CLinuxI2cHost() override;
  CLinuxI2cHost(const CLinuxI2cHost&) = delete;
  CLinuxI2cHost& operator=(const CLinuxI2cHost&) = delete;

  uint32_t Read(uint8_t slave, uint16_t reg, uint8_t* buf, uint32_t len) override;
  uint32_t Write(uint8_t slave, uint16_t reg, const uint8_t* data, uint32_t len) override;

 private:
  explicit CLinuxI2cHost(int fd) : m_fd(fd) {}
  int m_fd;
};
