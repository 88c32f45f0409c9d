// The bytes a MIPI bridge answers, over arbitrary input: its status register (busy, error and
// the status value) and the result registers of the vendor commands carried through its
// mailbox. Byte 0 picks the command and its length; after it, every I2C read of the bridge
// takes one byte (0xEE: the read fails) and then its bytes, and every write one byte (0xEE:
// it fails).

#include <cstring>

#include "platform/Clock.h"
#include "sim/VirtualClock.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/FuzzTargets.h"
#include "transport/MipiVendorCmd.h"

namespace {

class CFuzzBridge final : public CMipiVendorCmd {
 public:
  explicit CFuzzBridge(CFuzzInput& in) : m_in(in) {}

  uint32_t I2CLongRead(uint8_t, uint16_t, uint32_t len, uint8_t* buf, VcmdProgress,
                       void*) override {
    if (m_in.Empty() || m_in.Byte() == 0xEE) return 1;
    for (uint32_t i = 0; i < len; ++i) buf[i] = m_in.Byte();
    return 0;
  }
  uint32_t I2CLongWrite(uint8_t, uint16_t, uint32_t pieceSize, uint32_t len, const uint8_t* data,
                        VcmdProgress, void*) override {
    FuzzCheck(data != nullptr && len != 0 && pieceSize != 0);
    return m_in.Byte() == 0xEE ? 1 : 0;
  }

 private:
  CFuzzInput& m_in;
};

}  // namespace

int FuzzMipiResult(const uint8_t* data, size_t size) {
  static CVirtualClock clock;
  CScopedClock scoped(clock);
  CFuzzInput in(data, size);
  const uint8_t pick = in.Byte();
  const uint16_t len = uint16_t(1 + (pick >> 3) * 9);
  CFuzzBridge bridge(in);
  // The result lands in a buffer of exactly the length asked; ASan sees any byte beyond.
  std::vector<uint8_t> result(len, 0xA5);
  uint16_t value = 0;
  switch (pick & 7) {
    case 0:
      bridge.ReadMem(0x1234, len, result.data(), nullptr, nullptr);
      break;
    case 1:
      bridge.I2CRead(pick & 8 ? 1 : 2, 0x3000, &value);
      if (pick & 8) FuzzCheck(value <= 0xFF);
      break;
    case 2:
      bridge.MIPI_GetFormatList(pick, len, result.data());
      break;
    case 3:
      bridge.MIPI_GetPropSptBitmap(pick, len, result.data());
      break;
    case 4:
      bridge.MIPI_VlxExtGetCTE(len, result.data());
      break;
    case 5:
      bridge.MIPI_VlxExtGet3AStatus(len, result.data());
      break;
    case 6:
      bridge.WriteMem(0x20, len, result.data(), nullptr, nullptr);
      break;
    default:
      FuzzCheck(bridge.CheckCmdStatus() <= 1);
      FuzzCheck(CMipiVendorCmd::StatusText(uint8_t(value + pick)) != nullptr);
      break;
  }
  return 0;
}

std::vector<std::vector<uint8_t>> MipiResultSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  for (uint8_t pick = 0; pick < 16; ++pick) {
    // Idle, the command taken, idle, no error, then the result.
    std::vector<uint8_t> seed = {uint8_t(pick | 0x10), 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    for (int i = 0; i < 24; ++i) seed.push_back(uint8_t(0x30 + i));
    seeds.push_back(std::move(seed));
  }
  // Busy twice, then an error with status value 3.
  seeds.push_back({0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0E});
  return seeds;
}
