// The correction entries: counting, recording and storing the bytes that did not take, and
// clearing what a new block supersedes.
#include "memory/otp/MpFlowOtp.h"

#include <algorithm>

#include "base/StatusOutput.h"
#include "base/Trace.h"
#include "memory/MemoryFlowContext.h"
#include "memory/otp/OtpBytes.h"
#include "memory/otp/OtpCommands.h"
#include "memory/otp/OtpHost.h"

using namespace otp_bytes;

// Empties both work lists: the entry numbers MP_OTPClearECC goes through and the slots of failed
// bytes. It has to run before MP_OTPGetTotalErrorNum, which fills m_byECCNo from the front and
// leaves any older numbers behind its last one standing.
void CMpFlow_OTP::MP_OTPInit() {
  CTraceScope trace("CMpFlow_OTP::MP_OTPInit");
  m_byECCNo.fill(0);
  m_slots.fill(CEccSlot{});
}

// Sorts the table's entries by what they mean for a block at start with the given length. In-use
// entries below start are noted in m_byECCNo for MP_OTPClearECC. Empty entries, and in-use ones
// inside the block whose value is still 0, add up to m_uVirtualECCNum, the entries MP_OTPReduant
// can fill. False when the table cannot be read, with the counters already reset.
bool CMpFlow_OTP::MP_OTPGetTotalErrorNum(uint32_t start, uint32_t length) {
  CTraceScope trace("CMpFlow_OTP::MP_OTPGetTotalErrorNum");
  m_uActualECCNum = kOtpEccSlots;
  m_uVirtualECCNum = 0;
  m_uSubECCNum = 0;
  if (!ReadEccTable()) return false;
  for (uint32_t k = 1; k <= kEccEntryCount; ++k) {
    const uint8_t* entry = &m_eccTable[kEccEntrySize * (k - 1)];
    uint32_t address = Word(entry);
    TraceLine(trace, "ECC Data 0x%x  %d %d", address, entry[2], entry[3]);
    if (entry[3] != kEccInUse) {
      if (AllZero(std::span(entry, kEccEntrySize))) ++m_uVirtualECCNum;
      continue;
    }
    if (address < start) {
      if (m_uActualECCNum > 0) {
        TraceLine(trace, "m_uActualECCNum is %d", m_uActualECCNum);
        TraceLine(trace, "i is %u", k);
        // m_uActualECCNum counts the places left, so the index runs upwards: with 8 left the
        // number goes to place 0, with 7 to place 1. Once none is left, further entries are passed
        // over, which keeps the index below kOtpEccSlots.
        m_byECCNo[kOtpEccSlots - m_uActualECCNum] = uint8_t(k);
        --m_uActualECCNum;
        TraceLine(trace, entry[2] == 0 ? "----" : "--------");
      }
      continue;
    }
    if (entry[2] != 0) continue;
    if (address < start + length) {
      ++m_uVirtualECCNum;
    } else if (address < kOtpDataEnd) {
      ++m_uSubECCNum;
    }
  }
  TraceLine(trace, "m_uActualECCNum is %d m_uVirtualECCNum is %d m_uSubECCNum %d", m_uActualECCNum,
            m_uVirtualECCNum, m_uSubECCNum);
  return true;
}

// Moves one unit from the allowance m_uExecECCNum to m_uTotalErrorNum and notes the byte in the
// first free slot. False means that no slot was free, and the counters have moved even then;
// MP_OTPConvertBinaryData therefore looks for a free slot before it gets here.
bool CMpFlow_OTP::MP_OTPReduceErrNum(uint32_t address, uint8_t value) {
  CTraceScope trace("CMpFlow_OTP::MP_OTPReduceErrNum");
  TraceLine(trace, "Before m_uExecECCNum is %d", m_uExecECCNum);
  TraceLine(trace, "Before m_uTotalErrorNum is %d", m_uTotalErrorNum);
  --m_uExecECCNum;
  ++m_uTotalErrorNum;
  TraceLine(trace, "After m_uExecECCNum is %d", m_uExecECCNum);
  TraceLine(trace, "After m_uTotalErrorNum is %d", m_uTotalErrorNum);
  for (uint32_t i = 0; i < kOtpEccSlots; ++i) {
    TraceLine(trace, "index i is %u", i);
    if (m_slots[i].used) continue;
    TraceLine(trace, "index j is %u", i);
    m_slots[i] = {uint16_t(address), value, true};
    TraceLine(trace, "Record ECC m_wFailAddr 0x%04x m_byFailValue 0x%02x", address, value);
    return true;
  }
  return false;
}

// Programming can add 1 bits but not take them away, so the bits the OTP byte already has are left
// out of what is sent. A wanted 0x3C over a present 0x14 gives 0x28, and the two together read
// 0x3C again.
uint8_t CMpFlow_OTP::MP_ChangeBinaryData(uint32_t address, uint8_t byBinaryData,
                                         uint8_t byOTPData) {
  CTraceScope trace("CMpFlow_OTP::MP_ChangeBinaryData");
  TraceLine(trace, "byBinaryData is 0x%02x byOTPData is 0x%02x", byBinaryData, byOTPData);
  uint8_t result = byBinaryData;
  for (int bit = 0; bit < 8; ++bit) {
    if (byOTPData & (1 << bit)) {
      TraceLine(trace, "byTestBit TRUE");
      result = uint8_t(result & ~(1 << bit));
    }
  }
  // The slot gets the wanted value, not the reduced one, because the correction entry has to
  // supply the whole byte.
  MP_OTPReduceErrNum(address, byBinaryData);
  TraceLine(trace, "byBinaryData is 0x%02x", result);
  return result;
}

// Prepares data, in place, for the bytes of the block that have a reserved entry (in use, value
// 0). Each is put in a slot and charged as an error before the write, so MP_OTPAnalyzeECC later
// passes over it as already recorded. On false, bytes handled earlier in the loop stay changed.
bool CMpFlow_OTP::MP_OTPConvertBinaryData(uint32_t start, uint32_t length, uint8_t* data) {
  CTraceScope trace("CMpFlow_OTP::MP_OTPConvertBinaryData");
  if (!ReadEccTable()) return false;
  for (uint32_t k = 1; k <= kEccEntryCount; ++k) {
    const uint8_t* entry = &m_eccTable[kEccEntrySize * (k - 1)];
    uint32_t address = Word(entry);
    if (entry[3] != kEccInUse || entry[2] != 0 || address < start || address >= start + length) {
      continue;
    }
    TraceLine(trace, "ErrAddr 0x%04x", address);
    if (std::none_of(m_slots.begin(), m_slots.end(), [](const CEccSlot& s) { return !s.used; })) {
      // More reserved entries than the write can keep track of.
      Fail(kErrorNumExceed8);
      return false;
    }
    uint8_t byOTPData = 0;
    if (!Commands().OTP_Read(address, std::span(&byOTPData, 1))) return false;
    // data begins at start: address 0x1005 with start 0x1000 changes data[5].
    data[address - start] = MP_ChangeBinaryData(address, data[address - start], byOTPData);
    TraceLine(trace, "Change Data");
  }
  return true;
}

// Turns the camera's failure list for the chunk just written into slots; 1 when the failures are
// all recorded, 0 after Fail. Repeats are dropped before the count is held against the allowance:
// 0x0100, 0x0100 and 0x0105 listed, with 0x0105 already in a slot, leave a count of 1.
int CMpFlow_OTP::MP_OTPAnalyzeECC(uint32_t chunkStart, std::span<const uint8_t> chunk) {
  CTraceScope trace("CMpFlow_OTP::MP_OTPAnalyzeECC");
  std::array<uint8_t, 19> list;
  if (!ReadFailureList(list)) {
    m_wCurAddr = chunkStart + uint32_t(chunk.size());
    Fail(kWriteOTPFail);
    return 0;
  }
  m_uCurErrorNum = list[0];
  TraceLine(trace, "Before m_uCurErrorNum is %d", m_uCurErrorNum);
  // The list comes from the camera: a count it cannot hold is not believed.
  if (list[0] > kOtpListedFailures) {
    m_wCurAddr = NinthListed(list);
    TraceLine(trace, "m_uCurErrorNum > m_uExecECCNum");
    TraceLine(trace, "m_wCurAddr is 0x%x", m_wCurAddr);
    Fail(kErrorNumExceed8);
    return 0;
  }
  // Each failing address counts once, however often it is listed or was recorded before.
  std::vector<uint16_t> fresh;
  for (uint16_t address : Listed(list, list[0])) {
    bool recorded = std::any_of(m_slots.begin(), m_slots.end(), [&](const CEccSlot& s) {
      return s.used && s.m_wFailAddr == address;
    });
    if (recorded || std::find(fresh.begin(), fresh.end(), address) != fresh.end()) {
      TraceLine(trace, "Reduant Addr Again");
      --m_uCurErrorNum;
      continue;
    }
    fresh.push_back(address);
  }
  TraceLine(trace, "After m_uCurErrorNum is %d", m_uCurErrorNum);
  if (m_uCurErrorNum == 0) {
    TraceLine(trace, "No Error Num");
    return 1;
  }
  int freeSlots =
      int(std::count_if(m_slots.begin(), m_slots.end(), [](const CEccSlot& s) { return !s.used; }));
  // m_uCurErrorNum equals fresh.size() here. Both limits must hold: the allowance, and the free
  // slots, because the loop below dereferences the slot it finds without testing for the end.
  if (m_uCurErrorNum > m_uExecECCNum || m_uCurErrorNum > freeSlots) {
    m_wCurAddr = NinthListed(list);
    TraceLine(trace, "m_uCurErrorNum > m_uExecECCNum");
    TraceLine(trace, "m_wCurAddr is 0x%x", m_wCurAddr);
    Fail(kErrorNumExceed8);
    return 0;
  }
  TraceLine(trace, "Before m_uExecECCNum is %d", m_uExecECCNum);
  TraceLine(trace, "Before m_uTotalErrorNum is %d", m_uTotalErrorNum);
  m_uExecECCNum -= m_uCurErrorNum;
  m_uTotalErrorNum += m_uCurErrorNum;
  TraceLine(trace, "After m_uExecECCNum is %d", m_uExecECCNum);
  TraceLine(trace, "After m_uTotalErrorNum is %d", m_uTotalErrorNum);
  for (uint16_t address : fresh) {
    // Only a byte of the chunk just written can have failed in it.
    if (address < chunkStart || address >= chunkStart + chunk.size()) {
      TraceLine(trace, "Invalid Addr");
      m_wCurAddr = NinthListed(list);
      Fail(kFailAddress);
      return 0;
    }
    auto slot =
        std::find_if(m_slots.begin(), m_slots.end(), [](const CEccSlot& s) { return !s.used; });
    *slot = {address, chunk[address - chunkStart], true};
    TraceLine(trace, "Record ECC m_wFailAddr 0x%04x m_byFailValue 0x%02x", slot->m_wFailAddr,
              slot->m_byFailValue);
    --m_uCurErrorNum;
  }
  return 1;
}

// Sends one chunk and analyzes its failures; 1 when it took or its failures fitted the slots, 0
// after Fail. m_wCurAddr is the chunk's start when the lock stopped it, as nothing was sent, and
// the chunk's end when the command failed.
int CMpFlow_OTP::MP_OTPWriteWithRetry(uint32_t address, std::span<const uint8_t> chunk,
                                      int allowance) {
  CTraceScope trace("CMpFlow_OTP::MP_OTPWriteWithRetry");
  if (!MP_OTPWriteEnale()) {
    m_wCurAddr = address;
    Fail(kOTPLockedCantProgram);
    return 0;
  }
  // Never tried twice: a second program over the same bytes could only add bits. A command
  // that failed may still have programmed any of them.
  m_wWrittenEnd = address + uint32_t(chunk.size());
  // A negative allowance would become a huge one in 16 bits, -1 turning into 65535, hence the
  // floor of 0.
  if (!Commands().OTP_Write(address, chunk, uint16_t(std::max(allowance, 0)))) {
    m_wCurAddr = m_wWrittenEnd;
    Fail(kWriteOTPFail);
    return 0;
  }
  return MP_OTPAnalyzeECC(address, chunk);
}

// Writes the correction entry for one failed byte. 0 means written, 1 a failed write after which
// the entry's flag was overwritten, 2 no entry left, 3 an unreadable table or a locked OTP. The
// table is read afresh on each call, so an entry filled or voided by the previous call is not
// chosen as an empty one.
int CMpFlow_OTP::MP_OTPReduantDetail(uint16_t wErrAddr, uint8_t byValue) {
  CTraceScope trace("CMpFlow_OTP::MP_OTPReduantDetail");
  if (!ReadEccTable()) {
    ReadFailed();
    return 3;
  }
  if (!MP_OTPWriteEnale()) {
    Fail(kOTPLockedCantProgram);
    return 3;
  }
  // One entry per failed byte: the entry already reserved for this address when there is one
  // (a second in-use entry for it would fight with the first), else the first free one.
  int chosen = 0;
  std::array<uint8_t, kEccEntrySize> written{};
  for (uint32_t k = 1; k <= kEccEntryCount && !chosen; ++k) {
    const uint8_t* entry = &m_eccTable[kEccEntrySize * (k - 1)];
    TraceLine(trace, "ECC Data 0x%x  %d %d", Word(entry), entry[2], entry[3]);
    if (entry[3] == kEccInUse && entry[2] == 0 && Word(entry) == wErrAddr) {
      const std::vector<uint8_t>& copy = m_host.CopyBuffer();
      // The subtraction is unsigned: an address below wStartAddr wraps to a large offset, fails
      // the size test and falls back to byValue. With wStartAddr 0x1000, address 0x1005 takes
      // copy[5].
      uint32_t at = uint32_t(wErrAddr) - wStartAddr;
      uint8_t value = at < copy.size() ? copy[at] : byValue;
      written = {uint8_t(wErrAddr >> 8), uint8_t(wErrAddr), value, kEccInUse};
      TraceLine(trace, "Write ECC Condition 1 %u byValue %d", k, value);
      chosen = int(k);
    }
  }
  for (uint32_t k = 1; k <= kEccEntryCount && !chosen; ++k) {
    const uint8_t* entry = &m_eccTable[kEccEntrySize * (k - 1)];
    // The entry must be zero throughout, since a bit already set would show through in what is
    // programmed over it.
    if (AllZero(std::span(entry, kEccEntrySize))) {
      written = {uint8_t(wErrAddr >> 8), uint8_t(wErrAddr), byValue, kEccInUse};
      TraceLine(trace, "Write ECC Condition 2 %u byValue %d", k, byValue);
      chosen = int(k);
    }
  }
  if (!chosen) {
    TraceLine(trace, "No ECC Entry left");
    return 2;
  }
  int result = 0;
  if (WriteTable(EccEntryAddress(chosen), written)) {
    TraceLine(trace, "Success");
  } else {
    TraceLine(trace, "Fail HW Error");
    std::array<uint8_t, kEccEntrySize> back{};
    Commands().OTP_Read(EccEntryAddress(chosen), back);
    // The complement of what stuck fills the flag up: 0x58 read back gets 0xA7, making 0xFF, which
    // is neither kEccInUse nor empty. A further call then moves on to another entry.
    const uint8_t flag = uint8_t(~back[3]);
    WriteTable(EccEntryAddress(chosen) + 3, std::span(&flag, 1));
    result = 1;
  }
  // Read once more for the trace; the result is already settled.
  std::array<uint8_t, kEccEntrySize> back{};
  Commands().OTP_Read(EccEntryAddress(chosen), back);
  TraceLine(trace, "ECC Data 0x%x  %d %d", Word(back.data()), back[2], back[3]);
  return result;
}

// Stores a correction entry for each used slot, trying again when an entry fails to take. 1 when
// no error is left to store or no slot is used, 0 on failure.
int CMpFlow_OTP::MP_OTPReduant() {
  CTraceScope trace("CMpFlow_OTP::MP_OTPReduant");
  for (uint32_t i = 0; i < kOtpEccSlots; ++i) {
    TraceLine(trace, "index is %u", i);
    if (!m_slots[i].used) continue;
    TraceLine(trace, "wErrAddr is 0x%x, byValue is %d", m_slots[i].m_wFailAddr,
              m_slots[i].m_byFailValue);
    for (;;) {
      int result = MP_OTPReduantDetail(m_slots[i].m_wFailAddr, m_slots[i].m_byFailValue);
      // MP_OTPReduantDetail has already called ReadFailed or Fail on this path, so nothing more is
      // posted.
      if (result == 3) return 0;
      if (result == 0) {
        TraceLine(trace, "MP_OTPReduantDetail Success");
        --m_uVirtualECCNum;
        --m_uTotalErrorNum;
      } else if (result == 1) {
        TraceLine(trace, "MP_OTPReduantDetail Fail Extern");
        // The entry is spent but the byte still needs one, so m_uTotalErrorNum stays as it is.
        --m_uVirtualECCNum;
      } else {
        TraceLine(trace, "MP_OTPReduant Fail");
        Fail(kReduantFail);
        return 0;
      }
      if (m_uTotalErrorNum == 0) {
        TraceLine(trace, "m_uCurErrorNum become zero");
        return 1;
      }
      // Gives up once the entries left cannot cover the errors left, which also bounds the retry
      // loop. From 5 entries and 3 errors, a success leaves 4 and 2; three failed writes then
      // leave 3, 2 and 1 entries for 2 errors, and the last of these stops it.
      if (m_uVirtualECCNum < m_uTotalErrorNum || m_uVirtualECCNum == 0) {
        TraceLine(trace, "m_uVirtualECCNum lower m_uCurErrorNum");
        Fail(kECCNumLowerThanErrorNum);
        return 0;
      }
      if (result == 0) break;
    }
  }
  TraceLine(trace, "FailFlag Exceed 7 Condition2");
  return 1;
}

// ---------------------------------------------------------------------------------------
// Clearing what a new block supersedes

namespace {

// Whether a block record of the given kind holds the address: 1 when a record starts at it,
// 2 when it lies inside one, 0 when none does.
template <size_t N>
int VdRecordHolding(const std::array<uint8_t, N>& table, uint8_t flag, uint32_t address) {
  // A record keeps its start in bytes 0-1, its length in bytes 2-3 and its flag in byte 4. The end
  // is exclusive: start 0x1000 with length 0x200 holds 0x11FF but not 0x1200.
  for (uint32_t n = 0; n < kVdRecordCount; ++n) {
    const uint8_t* r = &table[kVdRecordSize * n];
    if (r[4] != flag) continue;
    if (Word(r) == address) return 1;
    if (address >= Word(r) && address < Word(r) + Word(r + 2)) return 2;
  }
  return 0;
}

}  // namespace

// An unreadable table counts as not belonging, so MP_OTPClearECC then leaves the entry in use.
bool CMpFlow_OTP::MP_OTPECCBelongToVDCode(uint32_t address) {
  CTraceScope trace("CMpFlow_OTP::MP_OTPECCBelongToVDCode");
  if (!ReadVdTable()) return false;
  const int holding = VdRecordHolding(m_vdTable, kVdFlagCode, address);
  if (holding) TraceLine(trace, "ECC Exist VD Code %d", holding);
  return holding != 0;
}

bool CMpFlow_OTP::MP_OTPECCBelongToVDConfig(uint32_t address) {
  CTraceScope trace("CMpFlow_OTP::MP_OTPECCBelongToVDConfig");
  if (!ReadVdTable()) return false;
  const int holding = VdRecordHolding(m_vdTable, kVdFlagConfig, address);
  if (holding) TraceLine(trace, "ECC Exist VD Config %d", holding);
  return holding != 0;
}

// Voids the entries MP_OTPGetTotalErrorNum noted below the new block, where the address lies in a
// block of the kind being written. It must run before MP_OTPClearPreVDBlock and
// MP_OTPClearPrePreVDBlock: they overwrite the flags by which the lookup finds those blocks. An
// entry that cannot be read or written is skipped without a report.
void CMpFlow_OTP::MP_OTPClearECC() {
  CTraceScope trace("CMpFlow_OTP::MP_OTPClearECC");
  for (uint8_t k : m_byECCNo) {
    // Entry numbers start at 1, so 0 marks an unused place.
    if (k == 0) continue;
    TraceLine(trace, "byECCNo is %d", k);
    if (!MP_OTPWriteEnale()) continue;
    std::array<uint8_t, kEccEntrySize> entry{};
    if (!Commands().OTP_Read(EccEntryAddress(k), entry)) continue;
    uint32_t address = Word(entry.data());
    bool superseded =
        IsCodeWrite() ? MP_OTPECCBelongToVDCode(address) : MP_OTPECCBelongToVDConfig(address);
    if (!superseded) continue;
    // 0x5A gets 0xA5 programmed over it and becomes 0xFF. An entry already at 0xFF gets 0x00,
    // which adds no bits.
    const uint8_t flag = uint8_t(~entry[3]);
    WriteTable(EccEntryAddress(k) + 3, std::span(&flag, 1));
  }
}

// Voids in-use entries for addresses from wStartAddr up to, but not including, the end FailedEnd
// derives from curAddr and length. Reserved entries with value 0 are included, and at most eight
// are taken, in table order. An unreadable table ends it with no entry touched.
void CMpFlow_OTP::MP_OTPClearCurECC(uint32_t curAddr, uint32_t length) {
  CTraceScope trace("CMpFlow_OTP::MP_OTPClearCurECC");
  uint32_t end = FailedEnd(curAddr, length);
  if (!ReadEccTable()) return;
  std::vector<uint32_t> numbers;
  for (uint32_t k = 1; k <= kEccEntryCount && numbers.size() < kOtpEccSlots; ++k) {
    const uint8_t* entry = &m_eccTable[kEccEntrySize * (k - 1)];
    uint32_t address = Word(entry);
    if (entry[3] != kEccInUse || address < wStartAddr || address >= end) continue;
    TraceLine(trace, "byActualECCNum is %zu", numbers.size());
    TraceLine(trace, "i is %u", k);
    numbers.push_back(k);
  }
  for (uint32_t k : numbers) {
    TraceLine(trace, "byECCNo is %u", k);
    if (!MP_OTPWriteEnale()) continue;
    const uint8_t flag = uint8_t(~m_eccTable[kEccEntrySize * (k - 1) + 3]);
    WriteTable(EccEntryAddress(k) + 3, std::span(&flag, 1));
  }
}

// Withdraws the records before m_iSelBlock that have the kind being written; records of the other
// kind keep their flag. A record that cannot be read, or a locked OTP, leaves the old flag in
// place.
void CMpFlow_OTP::MP_OTPClearPreVDBlock() {
  CTraceScope trace("CMpFlow_OTP::MP_OTPClearPreVDBlock");
  for (int n = 0; n < m_iSelBlock; ++n) {
    Record record;
    if (!ReadRecord(n, record)) continue;
    // The flag's complement over it: neither code nor configuration any more.
    const uint8_t want = IsCodeWrite() ? kVdFlagCode : kVdFlagConfig;
    if (record[4] != want) continue;
    // 0x55 gets 0xAA over it, or the reverse, and either way the flag becomes 0xFF. For record 2
    // that byte lies at 0x3F70 + 10 + 4 = 0x3F7E.
    const uint8_t flag = uint8_t(~want);
    if (MP_OTPWriteEnale()) WriteTable(VdRecordAddress(n) + 4, std::span(&flag, 1));
  }
}

// Works like MP_OTPClearPreVDBlock but stops short of m_iPreSelBlock, so the previous block's
// record keeps its flag beside the new one.
void CMpFlow_OTP::MP_OTPClearPrePreVDBlock() {
  CTraceScope trace("CMpFlow_OTP::MP_OTPClearPrePreVDBlock");
  for (int n = 0; n < m_iPreSelBlock; ++n) {
    // Never the block just written: a previous block that read otherwise the first time
    // (a record seen in use that is empty now) would put it in range.
    if (n == m_iSelBlock) continue;
    Record record;
    if (!ReadRecord(n, record)) continue;
    const uint8_t want = IsCodeWrite() ? kVdFlagCode : kVdFlagConfig;
    if (record[4] != want) continue;
    const uint8_t flag = uint8_t(~want);
    if (MP_OTPWriteEnale()) WriteTable(VdRecordAddress(n) + 4, std::span(&flag, 1));
  }
}
