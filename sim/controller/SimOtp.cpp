/*
 * Models the OTP cells, the check that follows programming, and the boot code's reading of the
 * tables at the top. Program rebuilds the list of mismatched addresses, which LastFailureList
 * later packs for the host. BootBlock picks a record through RecordValid and fetches its bytes
 * through ReadCorrected. Range checks against the part are left to the caller of Program, which
 * stops silently at the last cell.
 */
#include "sim/controller/SimOtp.h"

#include <algorithm>

#include "sim/VirtualClock.h"

CSimOtp::CSimOtp(CVirtualClock* clock, CSimOtpConfig config)
    : m_clock(clock), m_config(config), m_cells(kSize, 0x00) {}

void CSimOtp::Peek(uint32_t address, std::span<uint8_t> out) const {
  for (size_t i = 0; i < out.size(); ++i) {
    uint64_t a = uint64_t(address) + i;
    out[i] = a < m_cells.size() ? m_cells[a] : 0xFF;
  }
}

void CSimOtp::Poke(uint32_t address, std::span<const uint8_t> in) {
  for (size_t i = 0; i < in.size() && uint64_t(address) + i < m_cells.size(); ++i) {
    m_cells[address + i] = in[i];
  }
}

SimStorageResult CSimOtp::Read(uint32_t address, std::span<uint8_t> out) const {
  if (uint64_t(address) + out.size() > m_cells.size()) return SimStorageResult::kOutOfRange;
  Peek(address, out);
  return SimStorageResult::kOk;
}

bool CSimOtp::Program(uint32_t address, std::span<const uint8_t> in) {
  ++m_programs;
  m_lastFailures.clear();
  bool powered = true;
  size_t done = 0;
  for (; done < in.size() && uint64_t(address) + done < m_cells.size(); ++done) {
    // The budget is tested before a byte is programmed. With 3 left and 5 bytes asked, three are
    // programmed and the fourth ends the run; clearing the budget lets the next program work
    // again. Asking for exactly 3 succeeds and leaves 0, so the next program fails at its first
    // byte.
    if (m_powerBudget) {
      if (*m_powerBudget == 0) {
        powered = false;
        m_powerBudget.reset();
        break;
      }
      --*m_powerBudget;
    }
    uint32_t at = uint32_t(address + done);
    // Bits add up: 0x0F programmed over 0x30 leaves 0x3F, which differs from the request and is
    // listed. A failing cell is listed only if the value it holds differs.
    if (!m_failing.count(at)) m_cells[at] |= in[done];
    if (m_cells[at] != in[done]) m_lastFailures.push_back(uint16_t(at));
  }
  if (m_clock) m_clock->AdvanceUs(uint64_t(done) * m_config.programUsPerByte);
  return powered;
}

void CSimOtp::AnswerFailureList(FailureList list, uint32_t skipReports) {
  m_answer = list;
  m_answerSkip = skipReports;
}

CSimOtp::FailureList CSimOtp::LastFailureList() {
  // The substitute is used once. With a skip of 1, the first fetch is true, the second gives the
  // substitute and the third is true again.
  if (m_answer) {
    if (m_answerSkip == 0) {
      FailureList list = *m_answer;
      m_answer.reset();
      return list;
    }
    --m_answerSkip;
  }
  FailureList list{};
  // The count may exceed the addresses given: 12 failures put 12 here and the first nine addresses
  // in bytes 1-18.
  list[0] = uint8_t(std::min<size_t>(m_lastFailures.size(), 255));
  for (size_t i = 0; i < m_lastFailures.size() && i < kListedFailures; ++i) {
    list[1 + 2 * i] = uint8_t(m_lastFailures[i] >> 8);
    list[2 + 2 * i] = uint8_t(m_lastFailures[i]);
  }
  return list;
}

bool CSimOtp::RecordValid(size_t index) const {
  uint32_t record = kRecordTable + 5 * uint32_t(index);
  for (size_t k = 0; k < kEntries; ++k) {
    uint32_t entry = kEntryTable + 4 * uint32_t(k);
    uint32_t address = uint32_t(m_cells[entry]) << 8 | m_cells[entry + 1];
    // Record 2 covers 0x3F7A-0x3F7E, so an entry for 0x3F7C voids it. An unprogrammed entry holds
    // address 0, outside the table, and voids nothing.
    if (address >= record && address < record + 5) return false;
  }
  return true;
}

std::vector<uint8_t> CSimOtp::ReadCorrected(uint32_t address, uint32_t length) const {
  std::vector<uint8_t> bytes(length);
  Peek(address, bytes);
  for (size_t k = 0; k < kEntries; ++k) {
    const uint8_t* entry = &m_cells[kEntryTable + 4 * k];
    if (entry[3] != kEntryInUse) continue;
    uint32_t at = uint32_t(entry[0]) << 8 | entry[1];
    // Entries apply in table order, so the last of two for one address wins.
    if (at >= address && at < address + length) bytes[at - address] = entry[2];
  }
  return bytes;
}

std::optional<CSimOtp::CBlock> CSimOtp::BootBlock(uint8_t flag) const {
  // Records are taken as appended, so the highest index is the newest.
  for (size_t n = kRecords; n-- > 0;) {
    const uint8_t* r = &m_cells[kRecordTable + 5 * n];
    if (r[4] != flag || !RecordValid(n)) continue;
    CBlock block;
    block.record = uint16_t(n);
    block.address = uint16_t(r[0] << 8 | r[1]);
    block.length = uint16_t(r[2] << 8 | r[3]);
    // A block running into the tables ends the search; no older record is tried.
    if (uint32_t(block.address) + block.length > kRecordTable) return std::nullopt;
    block.bytes = ReadCorrected(block.address, block.length);
    return block;
  }
  return std::nullopt;
}
