/*
 * Models the EEPROM as an array of cells with a write-protect pin, stuck cells and a busy deadline
 * on the virtual clock. Read and Write act as the bus does and refuse access during a write cycle,
 * while Peek and Poke reach the cells directly, ignoring both busy time and protection.
 */
#include "sim/controller/SimEeprom.h"

#include <algorithm>

#include "sim/VirtualClock.h"
#include "sim/controller/SimControllerFamily.h"

CSimEeprom::CSimEeprom(CVirtualClock* clock, CSimEepromConfig config)
    : m_clock(clock), m_config(config), m_cells(config.size, 0xFF) {}

// A stuck cell hides the stored one, and addresses past the end read as 0xFF.
void CSimEeprom::Peek(uint32_t address, std::span<uint8_t> out) const {
  for (size_t i = 0; i < out.size(); ++i) {
    uint64_t a = uint64_t(address) + i;
    auto stuck = m_stuck.find(uint32_t(a));
    out[i] = stuck != m_stuck.end() ? stuck->second : a < m_cells.size() ? m_cells[a] : 0xFF;
  }
}

void CSimEeprom::Poke(uint32_t address, std::span<const uint8_t> in) {
  for (size_t i = 0; i < in.size() && uint64_t(address) + i < m_cells.size(); ++i) {
    m_cells[address + i] = in[i];
  }
}

// Without a clock time stands at 0 and the part is never busy.
uint64_t CSimEeprom::NowUs() const { return m_clock ? m_clock->NowUs() : 0; }

uint64_t CSimEeprom::BusyRemainingUs() {
  uint64_t now = NowUs();
  return m_busyUntilUs > now ? m_busyUntilUs - now : 0;
}

SimStorageResult CSimEeprom::Read(uint32_t address, std::span<uint8_t> out) {
  if (uint64_t(address) + out.size() > m_cells.size()) return SimStorageResult::kOutOfRange;
  if (BusyRemainingUs() > 0) return SimStorageResult::kBusy;
  Peek(address, out);
  return SimStorageResult::kOk;
}

// Only the start address is checked, because the rest wraps within its page. With 32-byte pages,
// four bytes at 62 land in 62, 63, 32 and 33. The size has to be a multiple of the page size, or
// the last page would run past the cells.
SimStorageResult CSimEeprom::Write(uint32_t address, std::span<const uint8_t> in) {
  if (address >= m_cells.size()) return SimStorageResult::kOutOfRange;
  if (BusyRemainingUs() > 0) return SimStorageResult::kBusy;
  if (!m_wpAsserted && !m_wpStuck) {
    uint32_t pageStart = address - address % m_config.pageSize;
    uint32_t offset = address - pageStart;
    for (uint8_t byte : in) {
      if (!m_stuck.count(pageStart + offset)) m_cells[pageStart + offset] = byte;
      offset = (offset + 1) % m_config.pageSize;
    }
  }
  // A protected write starts the cycle too, so the caller sees no difference until it reads back.
  if (m_clock) m_busyUntilUs = NowUs() + m_config.writeCycleUs;
  return SimStorageResult::kOk;
}

bool SimEepromWriteProtected(const CSimControllerFamily& family, uint8_t wpGpio,
                             std::span<const uint8_t> memory) {
  auto driven_low = [&](uint16_t reg, uint8_t enable, uint16_t levelReg, uint8_t level) {
    return (memory[reg] & enable) && !(memory[levelReg] & level);
  };
  // With wpGpio 0, a register value of 0x01 drives WP low and permits writes; 0x05 drives it high
  // and 0x00 leaves it undriven, both protected.
  if (family.name == "VTX7364") {
    // 0xFF9C: bits 0 and 1 enable the two WP outputs, bits 2 and 3 are their levels.
    return wpGpio == 1 ? !driven_low(0xFF9C, 0x02, 0xFF9C, 0x08)
                       : !driven_low(0xFF9C, 0x01, 0xFF9C, 0x04);
  }
  // Output enable 0xFEA0 and level 0xFEA6, bit 5.
  return !driven_low(0xFEA0, 0x20, 0xFEA6, 0x20);
}
