// The block records: choosing the record for a new block, writing it, moving it on.
#include "memory/otp/MpFlowOtp.h"

#include <algorithm>

#include "base/StatusOutput.h"
#include "base/Trace.h"
#include "memory/MemoryFlowContext.h"
#include "memory/otp/OtpBytes.h"
#include "memory/otp/OtpCommands.h"
#include "memory/otp/OtpHost.h"

using namespace otp_bytes;

int CMpFlow_OTP::MP_OTPBlockValid(uint32_t r) {
  CTraceScope trace("CMpFlow_Customize::MP_OTPBlockValid");
  Record record;
  if (!Commands().OTP_Read(r, record)) return -1;
  TraceLine(trace, "0x%x 0x%x 0x%x 0x%x 0x%x", record[0], record[1], record[2], record[3],
            record[4]);
  if (!ReadEccTable()) return -1;
  for (uint32_t k = 1; k <= kEccEntryCount; ++k) {
    uint32_t address = EccAddress(k);
    if (address >= r && address < r + kVdRecordSize) return 0;
  }
  return 1;
}

int CMpFlow_OTP::MP_OTPBlockValidAndSet(uint32_t r, uint32_t n) {
  CTraceScope trace("CMpFlow_OTP::MP_OTPBlockValidAndSet");
  if (!ReadEccTable()) return -1;
  for (uint32_t k = 1; k <= kEccEntryCount; ++k) {
    const uint8_t* entry = &m_eccTable[kEccEntrySize * (k - 1)];
    uint32_t address = Word(entry);
    if (entry[3] != kEccInUse || address < r || address >= r + kVdRecordSize) continue;
    TraceLine(trace, "VD Flag %u covered by ECC %u", n, k);
    // Both go: the record can no longer be trusted, and the entry must not patch the table.
    if (MP_OTPWriteEnale()) {
      Record record;
      if (!ReadRecord(n, record)) return -1;
      const uint8_t flag = uint8_t(~record[4]);
      WriteTable(r + 4, std::span(&flag, 1));
      const uint8_t entryFlag = uint8_t(~entry[3]);
      WriteTable(EccEntryAddress(k) + 3, std::span(&entryFlag, 1));
    }
    return 0;
  }
  return 1;
}

int CMpFlow_OTP::MP_CheckVDNUM() {
  CTraceScope trace("CMpFlow_OTP::MP_CheckVDNUM");
  m_uVDFlagNum = 0;
  if (!ReadVdTable()) return 0;
  for (uint32_t n = 0; n < kVdRecordCount; ++n) {
    if (AllZero(std::span(m_vdTable).subspan(kVdRecordSize * n, kVdRecordSize))) ++m_uVDFlagNum;
  }
  TraceLine(trace, "m_uVDFLagNum is %d", m_uVDFlagNum);
  return 1;
}

bool CMpFlow_OTP::SetPreSelBlock() {
  m_iPreSelBlock = 0;
  if (!ReadVdTable()) return false;
  std::array<uint8_t, kVdTableSize> table = m_vdTable;
  for (int n = kVdRecordCount - 1; n >= 0; --n) {
    if (table[kVdRecordSize * n + 4] == 0) continue;
    const int valid = MP_OTPBlockValid(VdRecordAddress(n));
    if (valid < 0) return false;
    if (valid) {
      m_iPreSelBlock = n;
      return true;
    }
  }
  return true;
}

namespace {

// A record whose flag carries every bit of a code or a configuration flag: one written whole
// (code, configuration, or a failed block's 0xFF), perhaps superseded since. A record cut short
// while it was written has its flag unset or only some of its bits: its first four bytes went
// before it.
bool HasFinishedFlag(const uint8_t* record) {
  const uint8_t flag = record[4];
  return (flag & kVdFlagCode) == kVdFlagCode || (flag & kVdFlagConfig) == kVdFlagConfig;
}

uint32_t BlockEnd(const uint8_t* record) { return Word(record) + Word(record + 2); }

}  // namespace

int CMpFlow_OTP::FindPredecessor(const CTraceContext& trace, uint32_t n, Record& chosen) {
  if (!ReadVdTable()) return -2;
  const std::array<uint8_t, kVdTableSize> table = m_vdTable;
  for (int m = int(n) - 1; m >= 0; --m) {
    const uint8_t* record = &table[kVdRecordSize * m];
    if (!HasFinishedFlag(record) || BlockEnd(record) > kOtpDataEnd) continue;
    // It must extend the blocks below it: a block starts at 0 or where another one ends.
    bool chained = Word(record) == 0;
    for (int j = 0; j < m && !chained; ++j) {
      const uint8_t* below = &table[kVdRecordSize * j];
      chained = HasFinishedFlag(below) && BlockEnd(below) == Word(record);
    }
    if (!chained) continue;
    const int valid = MP_OTPBlockValid(VdRecordAddress(m));
    if (valid < 0) return -2;
    if (!valid) continue;
    TraceLine(trace, "Find VD Flag %d", m);
    std::copy_n(record, kVdRecordSize, chosen.begin());
    return m;
  }
  return -1;
}

int CMpFlow_OTP::MP_CheckVDInfo(uint32_t length) {
  CTraceScope trace("CMpFlow_OTP::MP_CheckVDInfo");
  if (!SetPreSelBlock()) return ReadFailed();
  bool found = false;
  Record chosen{};
  for (uint32_t n = 0; n < kVdRecordCount && !found; ++n) {
    Record record;
    if (!ReadRecord(n, record)) return ReadFailed();
    TraceLine(trace, "MP_CheckVDInfo 0x%x 0x%x 0x%x 0x%x 0x%x", record[0], record[1], record[2],
              record[3], record[4]);
    const int valid = MP_OTPBlockValidAndSet(VdRecordAddress(n), n);
    if (valid < 0) return ReadFailed();
    if (!valid || !AllZero(record)) continue;
    found = true;
    m_iSelBlock = int(n);
    m_wVDAddr = 0;
    m_wVDLen = 0;
    chosen = {};
    const int predecessor = FindPredecessor(trace, n, chosen);
    if (predecessor == -2) return ReadFailed();
    if (predecessor >= 0) {
      m_wVDAddr = Word(&chosen[0]);
      m_wVDLen = Word(&chosen[2]);
    } else {
      TraceLine(trace, n == 0 ? "VD Flag Initial" : "VD Flag Second");
    }
  }
  TraceLine(trace,
            "Contion byFlag 0x%x byVDAddrH 0x%x byVDAddrL 0x%x byVDLenH 0x%x byVDLenL 0x%x "
            "m_iSelBlock %d",
            chosen[4], chosen[0], chosen[1], chosen[2], chosen[3], m_iSelBlock);
  TraceLine(trace, "m_iPreSelBlock is %d", m_iPreSelBlock);
  if (!found) {
    TraceLine(trace, "Not Find Sel Block");
    Fail(kNotFindVDBlock);
    return 0;
  }
  TraceLine(trace, "Find Sel Block");
  TraceLine(trace, "CheckVDInfo 0x%x  %d", m_wVDAddr + m_wVDLen, m_iSelBlock);
  if (uint64_t(m_wVDAddr) + m_wVDLen + length > kOtpDataEnd) {
    TraceLine(trace, "Exceed Code Length");
    m_iSelBlock = m_iPreSelBlock;
    Fail(kCodeExceedMaxLength);
    return 0;
  }
  return 1;
}

uint32_t CMpFlow_OTP::FailedEnd(uint32_t curAddr, uint32_t length) const {
  if (curAddr == 0xFFFF) return wStartAddr + length;
  // A failing address inside the block, but never short of a chunk already programmed: the
  // controller programs a whole chunk before it reports what did not take.
  uint32_t end = std::clamp(curAddr, wStartAddr, wStartAddr + length);
  return std::clamp(std::max(end, m_wWrittenEnd), wStartAddr, wStartAddr + length);
}

int CMpFlow_OTP::WriteRecord(uint32_t length, uint8_t flag) {
  CTraceScope trace("CMpFlow_OTP::MP_OTPWriteBlock");
  m_newRecord = {uint8_t(wStartAddr >> 8), uint8_t(wStartAddr), uint8_t(length >> 8),
                 uint8_t(length), flag};
  if (!MP_OTPWriteEnale()) return -1;
  if (WriteTable(VdRecordAddress(m_iSelBlock), m_newRecord)) return 1;
  return MP_OTPReduantVDFlag(m_iSelBlock);
}

int CMpFlow_OTP::MP_OTPWriteBlock(uint32_t length) {
  int result = WriteRecord(length, IsCodeWrite() ? kVdFlagCode : kVdFlagConfig);
  if (result < 0) {
    Fail(kOTPLockedCantProgram);
    return 0;
  }
  return result;
}

int CMpFlow_OTP::MP_OTPWriteBlockFail(uint32_t curAddr, uint32_t length) {
  CTraceScope trace("CMpFlow_OTP::MP_OTPWriteBlockFail");
  // The record covers the bytes that were programmed, never more than the block.
  uint32_t written = FailedEnd(curAddr, length) - wStartAddr;
  // A locked part was reported by the write this follows.
  return std::max(WriteRecord(written, kVdFlagFailed), 0);
}

int CMpFlow_OTP::MP_OTPReduantVDFlag(uint32_t n) {
  CTraceScope trace("CMpFlow_OTP::MP_OTPReduantVDFlag");
  for (;;) {
    TraceLine(trace, "MP_OTPReduantVDFlag index %u", n);
    if (!MP_OTPWriteEnale()) return 0;
    // Programming the complement over the record turns every byte to 0xFF: a failed block
    // that nothing trusts.
    Record record;
    if (!ReadRecord(n, record)) return ReadFailed();
    Record complement;
    for (uint32_t i = 0; i < kVdRecordSize; ++i) complement[i] = uint8_t(~record[i]);
    WriteTable(VdRecordAddress(n), complement);
    // The record moves only into one that is free and that no correction entry patches;
    // anything else in the way keeps what it holds.
    uint32_t next = n + 1;
    for (;; ++next) {
      if (VdRecordAddress(next) > kVdLastRecordAddress) {
        m_iSelBlock = int(next);
        TraceLine(trace, "MP_OTPReduantVDFlag Exceed 15");
        return 0;
      }
      // A record that cannot be read is never taken for a free one.
      Record candidate;
      if (!ReadRecord(next, candidate)) return ReadFailed();
      if (!AllZero(candidate)) continue;
      const int valid = MP_OTPBlockValid(VdRecordAddress(next));
      if (valid < 0) return ReadFailed();
      if (valid) break;
    }
    m_iSelBlock = int(next);
    if (!MP_OTPWriteEnale()) return 0;
    if (WriteTable(VdRecordAddress(next), m_newRecord)) return 1;
    TraceLine(trace, "MP_OTPReduantVDFlag %u Reduant", next);
    n = next;
  }
}
