#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "sim/controller/SimCodeStorage.h"

class CVirtualClock;
struct CSimControllerFamily;

struct CSimEepromConfig {
  uint32_t size = 8 * 1024;
  // 2: a part addressed with two bytes (24C32 and up); 1: one address byte, the address bits
  // above 8 going into the device address (up to 24C16, 2 KB).
  uint8_t addressBytes = 2;
  uint32_t pageSize = 32;
  uint32_t writeCycleUs = 5'000;
  // Which of the VTX7364's two WP outputs the board wires (its "GPIO" setting); other
  // controllers drive WP from GPIO bit 5.
  uint8_t wpGpio = 0;
};

// A serial I2C EEPROM. A write goes into one page: an address run past the end of the page
// wraps to its start, and bytes beyond a page's length overwrite the first ones, as real parts
// do. Any value can be written; each page write keeps the part busy for its write
// cycle on the virtual clock. With WP held high the part acknowledges a write and keeps
// nothing, as real parts do, so the effect shows only when the data is read back.
class CSimEeprom final : public ISimCodeStorage {
 public:
  explicit CSimEeprom(CVirtualClock* clock, CSimEepromConfig config = {});

  SimStorageKind Kind() const override {
    return m_config.addressBytes == 1 ? SimStorageKind::kEeprom8 : SimStorageKind::kEeprom16;
  }
  uint32_t Size() const override { return m_config.size; }
  void Peek(uint32_t address, std::span<uint8_t> out) const override;
  void Poke(uint32_t address, std::span<const uint8_t> in) override;

  uint8_t AddressBytes() const { return m_config.addressBytes; }
  uint32_t PageSize() const { return m_config.pageSize; }
  uint8_t WpGpio() const { return m_config.wpGpio; }
  SimStorageResult Read(uint32_t address, std::span<uint8_t> out);
  // One page write from `address` on, wrapping within its page.
  SimStorageResult Write(uint32_t address, std::span<const uint8_t> in);
  // WP: true = held high (protected).
  void SetWriteProtectPin(bool asserted) { m_wpAsserted = asserted; }
  bool WriteProtectPin() const { return m_wpAsserted; }
  uint64_t BusyRemainingUs();

  // Faults: a cell that always reads `value` and keeps nothing written to it; WP stuck high
  // whatever the controller drives.
  void SetStuckCell(uint32_t address, uint8_t value) { m_stuck[address] = value; }
  void SetWriteProtectStuck(bool stuck) { m_wpStuck = stuck; }

 private:
  uint64_t NowUs() const;

  CVirtualClock* m_clock;
  CSimEepromConfig m_config;
  std::vector<uint8_t> m_cells;
  std::map<uint32_t, uint8_t> m_stuck;
  bool m_wpAsserted = true;  // undriven, the pull-up protects
  bool m_wpStuck = false;
  uint64_t m_busyUntilUs = 0;
};

// True when the controller's GPIO registers leave the EEPROM's WP high: driven low it lets
// writes through, undriven it is pulled up. `memory` is the controller's register space.
bool SimEepromWriteProtected(const CSimControllerFamily& family, uint8_t wpGpio,
                             std::span<const uint8_t> memory);
