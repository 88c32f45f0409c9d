/*
 * Carries register reads and writes over a Linux I2C adapter node. Open accepts an adapter only if
 * it reports plain I2C support, and the object then owns the descriptor. Read and Write build
 * their messages and share one ioctl helper, which turns errno into a system error.
 */
#include "platform/linux/LinuxI2cHost.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/SystemError.h"

namespace {

// i2c-dev refuses a message longer than this.
constexpr uint32_t kMaxMessage = 8192;

// Callers pass the 8-bit address form, with the read/write bit lowest; the kernel wants the seven
// bits above it and takes the direction from the message flags. 0x6C becomes 0x36.
uint16_t SevenBitAddress(uint8_t slave) { return uint16_t(slave >> 1); }

uint32_t Transfer(int fd, i2c_msg* messages, uint32_t count) {
  i2c_rdwr_ioctl_data data{messages, count};
  if (ioctl(fd, I2C_RDWR, &data) < 0) return SystemErrorFromErrno(errno);
  return 0;
}

}  // namespace

std::unique_ptr<CLinuxI2cHost> CLinuxI2cHost::Open(const std::string& devNode,
                                                   std::string* whyNot) {
  auto fail = [whyNot](std::string text) -> std::unique_ptr<CLinuxI2cHost> {
    if (whyNot) *whyNot = std::move(text);
    return nullptr;
  };
  const int fd = ::open(devNode.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return fail(devNode + ": " + std::strerror(errno));
  unsigned long functions = 0;
  if (ioctl(fd, I2C_FUNCS, &functions) < 0 || !(functions & I2C_FUNC_I2C)) {
    ::close(fd);
    return fail(devNode + ": not a plain I2C adapter");
  }
  return std::unique_ptr<CLinuxI2cHost>(new CLinuxI2cHost(fd));
}

CLinuxI2cHost::~CLinuxI2cHost() { ::close(m_fd); }

uint32_t CLinuxI2cHost::Read(uint8_t slave, uint16_t reg, uint8_t* buf, uint32_t len) {
  // A null buffer is accepted only with length 0. The limit also keeps len within the 16-bit
  // length field of the message.
  if ((!buf && len) || len > kMaxMessage) return kSysInvalidParameter;
  uint8_t address[2] = {uint8_t(reg >> 8), uint8_t(reg)};
  // Both messages go in one ioctl, so the register is selected and read as a single transfer.
  i2c_msg messages[2] = {
      {SevenBitAddress(slave), 0, 2, address},
      {SevenBitAddress(slave), I2C_M_RD, uint16_t(len), buf},
  };
  return Transfer(m_fd, messages, 2);
}

uint32_t CLinuxI2cHost::Write(uint8_t slave, uint16_t reg, const uint8_t* data, uint32_t len) {
  if ((!data && len) || len + 2 > kMaxMessage) return kSysInvalidParameter;
  // Register and data must form one message, so they are copied into one buffer: reg 0x1234 puts
  // 0x12, 0x34 ahead of the data.
  std::vector<uint8_t> bytes = {uint8_t(reg >> 8), uint8_t(reg)};
  if (len) bytes.insert(bytes.end(), data, data + len);
  i2c_msg message = {SevenBitAddress(slave), 0, uint16_t(bytes.size()), bytes.data()};
  return Transfer(m_fd, &message, 1);
}

I2cHostOpener CreateI2cHostOpener(int adapter) {
  // The empty function tells the caller that there is no adapter; it must be tested before it is
  // called.
  if (adapter < 0) return {};
  return [adapter]() -> std::unique_ptr<II2cHost> {
    return CLinuxI2cHost::Open("/dev/i2c-" + std::to_string(adapter), nullptr);
  };
}
