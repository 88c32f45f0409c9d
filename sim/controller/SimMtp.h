#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "sim/controller/SimCodeStorage.h"

class CVirtualClock;

struct CSimMtpConfig {
  uint32_t size = 32 * 1024;
  uint32_t writeUsPerByte = 20;
};

// The controller carries its MTP only over second-generation vendor requests; inside it they
// run as these storage commands, which no host sends on the extension unit.
inline constexpr uint8_t kOpSimMtpWrite = 0x9B;
inline constexpr uint8_t kOpSimMtpRead = 0xDB;

// Multiple-time-programmable code memory inside the controller: any byte can be rewritten
// (an erase is a write of 0xFF); a write takes its time on the virtual clock.
class CSimMtp final : public ISimCodeStorage {
 public:
  explicit CSimMtp(CVirtualClock* clock, CSimMtpConfig config = {});

  SimStorageKind Kind() const override { return SimStorageKind::kMtp; }
  uint32_t Size() const override { return m_config.size; }
  void Peek(uint32_t address, std::span<uint8_t> out) const override;
  void Poke(uint32_t address, std::span<const uint8_t> in) override;

  SimStorageResult Read(uint32_t address, std::span<uint8_t> out) const;
  SimStorageResult Write(uint32_t address, std::span<const uint8_t> in);

  // Fault: a cell that always reads `value` and keeps nothing written to it.
  void SetStuckCell(uint32_t address, uint8_t value) { m_stuck[address] = value; }

 private:
  CVirtualClock* m_clock;
  CSimMtpConfig m_config;
  std::vector<uint8_t> m_cells;
  std::map<uint32_t, uint8_t> m_stuck;
};
