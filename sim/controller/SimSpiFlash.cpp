/*
 * Models the flash as an instruction set over a byte vector. An instruction that changes the part
 * is refused while an earlier one is busy, then applies its change if protection allows, then
 * starts its own busy time. One blocked by protection still returns kOk and runs busy, so the host
 * finds out only by reading back. Peek and Poke go round busy and protection.
 */
#include "sim/controller/SimSpiFlash.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "sim/VirtualClock.h"

CSimSpiFlash::CSimSpiFlash(CVirtualClock* clock, CSimSpiFlashConfig config)
    : m_clock(clock), m_config(config), m_cells(config.size, 0xFF) {}

void CSimSpiFlash::Peek(uint32_t address, std::span<uint8_t> out) const {
  for (size_t i = 0; i < out.size(); ++i) {
    uint64_t a = uint64_t(address) + i;
    out[i] = a < m_cells.size() ? m_cells[a] : 0xFF;
  }
  OverlayStuckCells(address, out);
}

void CSimSpiFlash::OverlayStuckCells(uint32_t address, std::span<uint8_t> out) const {
  for (auto [at, value] : m_stuckCells) {
    // The first test guards the unsigned subtraction, which would wrap for a cell below the range.
    if (at >= address && at - address < out.size()) out[at - address] = value;
  }
}

void CSimSpiFlash::Poke(uint32_t address, std::span<const uint8_t> in) {
  for (size_t i = 0; i < in.size() && uint64_t(address) + i < m_cells.size(); ++i) {
    m_cells[address + i] = in[i];
  }
}

void CSimSpiFlash::ReadId(std::span<uint8_t, 8> out) {
  std::fill(out.begin(), out.end(), 0);
  std::copy(m_config.jedecId.begin(), m_config.jedecId.end(), out.begin());
  // The capacity byte is the part's size as a power of two, as the data sheets give it.
  if (std::has_single_bit(m_config.size)) out[2] = uint8_t(std::countr_zero(m_config.size));
}

uint64_t CSimSpiFlash::NowUs() const { return m_clock ? m_clock->NowUs() : 0; }

uint64_t CSimSpiFlash::BusyRemainingUs() {
  // The largest value, so no finite wait outlasts it; moving the clock does not help.
  if (m_stuckBusy) return std::numeric_limits<uint64_t>::max();
  uint64_t now = NowUs();
  return m_busyUntilUs > now ? m_busyUntilUs - now : 0;
}

void CSimSpiFlash::StartBusy(uint32_t us) {
  // Without a clock nothing could end the busy time, so it is not started.
  if (m_clock) m_busyUntilUs = NowUs() + us;
}

uint8_t CSimSpiFlash::WritableStatusMask() const {
  // Two protect bits give ((1 << 2) - 1) << 2 = 0x0C. Bits outside the mask are dropped on a
  // status write; write-in-progress is worked out in ReadStatus.
  uint8_t bp = uint8_t(((1u << m_config.protectBitCount) - 1) << 2);
  return uint8_t(bp | kSrWriteDisable);
}

bool CSimSpiFlash::IsProtected(uint32_t address) const {
  uint32_t max = (1u << m_config.protectBitCount) - 1;
  uint32_t level = (m_status >> 2) & max;
  if (level == 0) return false;
  if (level == max) return true;
  // With 128 KB and two bits, level 1 protects 128 >> 2 = 32 KB from 0x18000, level 2 protects 64
  // KB from 0x10000, and level 3 was handled above as the whole array.
  uint32_t protectedBytes = m_config.size >> (max - level);
  return address >= m_config.size - protectedBytes;
}

SimStorageResult CSimSpiFlash::Read(uint32_t address, std::span<uint8_t> out) {
  if (uint64_t(address) + out.size() > m_cells.size()) return SimStorageResult::kOutOfRange;
  if (BusyRemainingUs() > 0) return SimStorageResult::kBusy;
  std::copy_n(m_cells.begin() + address, out.size(), out.begin());
  OverlayStuckCells(address, out);
  return SimStorageResult::kOk;
}

SimStorageResult CSimSpiFlash::Program(uint32_t address, std::span<const uint8_t> in) {
  if (address >= m_cells.size() || in.size() > m_config.pageSize) {
    return SimStorageResult::kOutOfRange;
  }
  if (BusyRemainingUs() > 0) return SimStorageResult::kBusy;
  if (!IsProtected(address)) {
    // A run past the page end is accepted and wraps inside the page: with 256-byte pages, four
    // bytes at 0x1FE land at 0x1FE, 0x1FF, 0x100 and 0x101.
    uint32_t pageStart = address - address % m_config.pageSize;
    uint32_t offset = address - pageStart;
    for (uint8_t byte : in) {
      auto stuck = m_stuckBits.find(pageStart + offset);
      // Setting the stuck bits in the data keeps the AND below from clearing them.
      if (stuck != m_stuckBits.end()) byte |= stuck->second;
      // Only an erase brings a bit back to 1: 0xF0 programmed over 0x3C leaves 0x30.
      m_cells[pageStart + offset] &= byte;
      offset = (offset + 1) % m_config.pageSize;
    }
  }
  StartBusy(m_config.timing.pageProgramUs);
  return SimStorageResult::kOk;
}

SimStorageResult CSimSpiFlash::EraseSector(uint32_t address) {
  if (address >= m_cells.size()) return SimStorageResult::kOutOfRange;
  if (BusyRemainingUs() > 0) return SimStorageResult::kBusy;
  // Any address inside the sector selects all of it: with 4 KB sectors, 0x1234 erases
  // 0x1000-0x1FFF.
  uint32_t start = address - address % m_config.sectorSize;
  if (!IsProtected(start)) {
    std::fill_n(m_cells.begin() + start, m_config.sectorSize, 0xFF);
  }
  StartBusy(m_config.timing.sectorEraseUs);
  return SimStorageResult::kOk;
}

SimStorageResult CSimSpiFlash::EraseChip() {
  if (BusyRemainingUs() > 0) return SimStorageResult::kBusy;
  // A chip erase is refused as a whole while any block is protected.
  if (((m_status >> 2) & ((1u << m_config.protectBitCount) - 1)) == 0) {
    std::fill(m_cells.begin(), m_cells.end(), 0xFF);
  }
  StartBusy(m_config.timing.chipEraseUs);
  return SimStorageResult::kOk;
}

uint8_t CSimSpiFlash::ReadStatus() {
  return uint8_t(m_status | (BusyRemainingUs() > 0 ? kSrWriteInProgress : 0));
}

SimStorageResult CSimSpiFlash::WriteStatus(uint8_t value) {
  if (BusyRemainingUs() > 0) return SimStorageResult::kBusy;
  // The lock needs both the status bit and an asserted pin; with either missing, the write can
  // also clear the bit. A locked write is dropped but still reports kOk.
  bool locked = (m_status & kSrWriteDisable) && m_wpAsserted;
  if (!locked) m_status = value & WritableStatusMask();
  StartBusy(m_config.timing.statusWriteUs);
  return SimStorageResult::kOk;
}
