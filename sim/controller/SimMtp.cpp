/*
 * Keeps the MTP as a vector of bytes that starts out erased, with a map of stuck cells laid over
 * it on reads. Read and Write refuse a range that leaves the part, before touching a byte, while
 * Peek and Poke clip to it and report nothing. Write alone spends time on the clock.
 */
#include "sim/controller/SimMtp.h"

#include "sim/VirtualClock.h"

CSimMtp::CSimMtp(CVirtualClock* clock, CSimMtpConfig config)
    : m_clock(clock), m_config(config), m_cells(config.size, 0xFF) {}

void CSimMtp::Peek(uint32_t address, std::span<uint8_t> out) const {
  for (size_t i = 0; i < out.size(); ++i) {
    uint64_t a = uint64_t(address) + i;
    auto stuck = m_stuck.find(uint32_t(a));
    out[i] = stuck != m_stuck.end() ? stuck->second : a < m_cells.size() ? m_cells[a] : 0xFF;
  }
}

void CSimMtp::Poke(uint32_t address, std::span<const uint8_t> in) {
  for (size_t i = 0; i < in.size() && uint64_t(address) + i < m_cells.size(); ++i) {
    m_cells[address + i] = in[i];
  }
}

SimStorageResult CSimMtp::Read(uint32_t address, std::span<uint8_t> out) const {
  // Widened before the sum, so two bytes at 0xFFFFFFFF are refused whatever the width of size_t.
  if (uint64_t(address) + out.size() > m_cells.size()) return SimStorageResult::kOutOfRange;
  Peek(address, out);
  return SimStorageResult::kOk;
}

SimStorageResult CSimMtp::Write(uint32_t address, std::span<const uint8_t> in) {
  if (uint64_t(address) + in.size() > m_cells.size()) return SimStorageResult::kOutOfRange;
  for (size_t i = 0; i < in.size(); ++i) {
    if (!m_stuck.count(uint32_t(address + i))) m_cells[address + i] = in[i];
  }
  // Stuck cells are charged too: 100 bytes at the default 20 us take 2000 us.
  if (m_clock) m_clock->AdvanceUs(uint64_t(in.size()) * m_config.writeUsPerByte);
  return SimStorageResult::kOk;
}
