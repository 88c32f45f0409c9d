#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "sim/controller/SimCodeStorage.h"

class CVirtualClock;

// How long the part's instructions keep write-in-progress set.
struct CSimSpiFlashTiming {
  uint32_t pageProgramUs = 700;
  uint32_t sectorEraseUs = 45'000;
  uint32_t chipEraseUs = 400'000;
  uint32_t statusWriteUs = 5'000;
};

struct CSimSpiFlashConfig {
  uint32_t size = 128 * 1024;
  uint32_t pageSize = 256;
  uint32_t sectorSize = 4096;
  // Block-protect bits BP0.. start at status bit 2. All of them set protect the whole
  // array; a smaller value n protects the top size >> (max - n) bytes.
  uint8_t protectBitCount = 2;
  // Manufacturer, memory type, capacity; the capacity byte follows `size`.
  std::array<uint8_t, 3> jedecId = {0xA1, 0x20, 0x11};
  CSimSpiFlashTiming timing;
};

// A serial NOR flash: erased bytes read 0xFF, programming only clears bits, block
// protection and the status-register lock hold against instructions, and
// write-in-progress runs on the virtual clock (never set without a clock).
class CSimSpiFlash final : public ISimSpiFlash {
 public:
  explicit CSimSpiFlash(CVirtualClock* clock, CSimSpiFlashConfig config = {});

  SimStorageKind Kind() const override { return SimStorageKind::kSpiFlash; }
  uint32_t Size() const override { return m_config.size; }
  void Peek(uint32_t address, std::span<uint8_t> out) const override;
  void Poke(uint32_t address, std::span<const uint8_t> in) override;

  void ReadId(std::span<uint8_t, 8> out) override;
  SimStorageResult Read(uint32_t address, std::span<uint8_t> out) override;
  SimStorageResult Program(uint32_t address, std::span<const uint8_t> in) override;
  SimStorageResult EraseSector(uint32_t address) override;
  SimStorageResult EraseChip() override;
  uint8_t ReadStatus() override;
  SimStorageResult WriteStatus(uint8_t value) override;
  void SetWriteProtectPin(bool asserted) override { m_wpAsserted = asserted || m_wpStuck; }
  uint64_t BusyRemainingUs() override;
  uint32_t PageSize() const override { return m_config.pageSize; }
  uint32_t SectorSize() const override { return m_config.sectorSize; }

  // Faults: write-in-progress that never clears; cells whose given bits stay 1 whatever is
  // programmed (the data then fails its verify).
  void SetStuckBusy(bool stuck) { m_stuckBusy = stuck; }
  void SetStuckBits(uint32_t address, uint8_t bitsStuckAtOne) {
    m_stuckBits[address] = bitsStuckAtOne;
  }
  // A cell that always reads `value`, whatever is programmed or erased (the boot code reads
  // it so too); WP# stuck asserted, the board's pull winning over the controller's GPIO.
  void SetStuckCell(uint32_t address, uint8_t value) { m_stuckCells[address] = value; }
  void SetWriteProtectStuck(bool stuck) {
    m_wpStuck = stuck;
    if (stuck) m_wpAsserted = true;
  }
  // The non-volatile part of the status register, as a programmer would leave it.
  void SetStatusRegister(uint8_t value) { m_status = value & WritableStatusMask(); }
  bool IsProtected(uint32_t address) const;

 private:
  uint8_t WritableStatusMask() const;
  void OverlayStuckCells(uint32_t address, std::span<uint8_t> out) const;
  uint64_t NowUs() const;
  void StartBusy(uint32_t us);

  CVirtualClock* m_clock;
  CSimSpiFlashConfig m_config;
  std::vector<uint8_t> m_cells;
  uint8_t m_status = 0;
  bool m_wpAsserted = false;
  bool m_stuckBusy = false;
  std::map<uint32_t, uint8_t> m_stuckBits;
  std::map<uint32_t, uint8_t> m_stuckCells;
  bool m_wpStuck = false;
  uint64_t m_busyUntilUs = 0;
};
