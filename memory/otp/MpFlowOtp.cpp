#include "memory/otp/MpFlowOtp.h"

#include <algorithm>

#include "base/Config.h"
#include "base/StatusOutput.h"
#include "base/Trace.h"
#include "memory/MemoryFlowContext.h"
#include "memory/otp/OtpCommands.h"
#include "memory/otp/OtpHost.h"
#include "platform/Clock.h"

namespace {

using Record = std::array<uint8_t, kVdRecordSize>;

uint32_t Word(const uint8_t* bytes) { return uint32_t(bytes[0]) << 8 | bytes[1]; }

bool AllZero(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// The addresses of a failure list: the first `count` of its nine.
std::vector<uint16_t> Listed(const std::array<uint8_t, 19>& list, uint32_t count) {
  std::vector<uint16_t> addresses;
  for (uint32_t j = 0; j < std::min(count, kOtpListedFailures); ++j) {
    addresses.push_back(uint16_t(list[1 + 2 * j] << 8 | list[2 + 2 * j]));
  }
  return addresses;
}

uint16_t NinthListed(const std::array<uint8_t, 19>& list) {
  return uint16_t(list[17] << 8 | list[18]);
}

}  // namespace

CMpFlow_OTP::CMpFlow_OTP(IMemoryFlowContext& flow, IOtpHost& host) : m_flow(flow), m_host(host) {}

IOtpCommands& CMpFlow_OTP::Commands() { return m_host.OtpCommands(); }

void CMpFlow_OTP::Fail(uint32_t code) {
  m_resultCode = code;
  ReportStatus(kMsgFail, code, 0);
}

uint16_t CMpFlow_OTP::EccAddress(uint32_t k) const {
  return uint16_t(Word(&m_eccTable[kEccEntrySize * (k - 1)]));
}

// ---------------------------------------------------------------------------------------
// Table access

bool CMpFlow_OTP::ReadEccTable() { return Commands().OTP_Read(kEccTableAddress, m_eccTable); }

bool CMpFlow_OTP::ReadVdTable() { return Commands().OTP_Read(kVdTableAddress, m_vdTable); }

bool CMpFlow_OTP::ReadRecord(uint32_t n, Record& record) {
  record.fill(0);
  return Commands().OTP_Read(VdRecordAddress(n), record);
}

bool CMpFlow_OTP::ReadFailureList(std::array<uint8_t, 19>& list) {
  list.fill(0);
  return Commands().OTP_ReadProgramFailAdr(std::span<uint8_t, 19>(list));
}

bool CMpFlow_OTP::FailureReported() {
  std::array<uint8_t, 19> list;
  // A list that cannot be read proves nothing took.
  return !ReadFailureList(list) || list[0] != 0;
}

bool CMpFlow_OTP::WriteTable(uint32_t address, std::span<const uint8_t> bytes) {
  bool written = Commands().OTP_Write(address, bytes, kOtpTableWriteParameter);
  return !FailureReported() && written;
}

int CMpFlow_OTP::MP_OTPWriteEnale() {
  CTraceScope trace("CMpFlow_OTP::MP_OTPWriteEnale");
  // At least a microsecond must pass before the lock bit is read; the clock's finest wait
  // is a millisecond.
  GetClock().SleepMs(1);
  uint8_t lock = 0xFF;
  if (!Commands().ReadMem(kOtpLockRegister, std::span(&lock, 1)) || (lock & kOtpLockBit)) {
    TraceLine(trace, "Lock");
    return 0;
  }
  TraceLine(trace, "Not Lock");
  return 1;
}

// ---------------------------------------------------------------------------------------
// Block records

int CMpFlow_OTP::MP_OTPBlockValid(uint32_t r) {
  CTraceScope trace("CMpFlow_Customize::MP_OTPBlockValid");
  Record record;
  Commands().OTP_Read(r, record);
  TraceLine(trace, "0x%x 0x%x 0x%x 0x%x 0x%x", record[0], record[1], record[2], record[3],
            record[4]);
  if (!ReadEccTable()) return 0;
  for (uint32_t k = 1; k <= kEccEntryCount; ++k) {
    uint32_t address = EccAddress(k);
    if (address >= r && address < r + kVdRecordSize) return 0;
  }
  return 1;
}

int CMpFlow_OTP::MP_OTPBlockValidAndSet(uint32_t r, uint32_t n) {
  CTraceScope trace("CMpFlow_OTP::MP_OTPBlockValidAndSet");
  if (!ReadEccTable()) return 0;
  for (uint32_t k = 1; k <= kEccEntryCount; ++k) {
    const uint8_t* entry = &m_eccTable[kEccEntrySize * (k - 1)];
    uint32_t address = Word(entry);
    if (entry[3] != kEccInUse || address < r || address >= r + kVdRecordSize) continue;
    TraceLine(trace, "VD Flag %u covered by ECC %u", n, k);
    // Both go: the record can no longer be trusted, and the entry must not patch the table.
    if (MP_OTPWriteEnale()) {
      Record record;
      ReadRecord(n, record);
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

void CMpFlow_OTP::SetPreSelBlock() {
  m_iPreSelBlock = 0;
  ReadVdTable();
  std::array<uint8_t, kVdTableSize> table = m_vdTable;
  for (int n = kVdRecordCount - 1; n >= 0; --n) {
    if (table[kVdRecordSize * n + 4] != 0 && MP_OTPBlockValid(VdRecordAddress(n))) {
      m_iPreSelBlock = n;
      return;
    }
  }
}

int CMpFlow_OTP::MP_CheckVDInfo(uint32_t length) {
  CTraceScope trace("CMpFlow_OTP::MP_CheckVDInfo");
  SetPreSelBlock();
  bool found = false;
  Record chosen{};
  for (uint32_t n = 0; n < kVdRecordCount && !found; ++n) {
    Record record;
    ReadRecord(n, record);
    TraceLine(trace, "MP_CheckVDInfo 0x%x 0x%x 0x%x 0x%x 0x%x", record[0], record[1], record[2],
              record[3], record[4]);
    if (!MP_OTPBlockValidAndSet(VdRecordAddress(n), n) || !AllZero(record)) continue;
    found = true;
    m_iSelBlock = int(n);
    m_wVDAddr = 0;
    m_wVDLen = 0;
    chosen = {};
    bool predecessor = false;
    for (int m = int(n) - 1; m >= 0 && !predecessor; --m) {
      if (!MP_OTPBlockValid(VdRecordAddress(m))) continue;
      TraceLine(trace, "Find VD Flag %d", m);
      ReadRecord(m, chosen);
      m_wVDAddr = Word(&chosen[0]);
      m_wVDLen = Word(&chosen[2]);
      predecessor = true;
    }
    if (!predecessor) TraceLine(trace, n == 0 ? "VD Flag Initial" : "VD Flag Second");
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
    ReadRecord(n, record);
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
      Record candidate;
      ReadRecord(next, candidate);
      if (AllZero(candidate) && MP_OTPBlockValid(VdRecordAddress(next))) break;
    }
    m_iSelBlock = int(next);
    if (!MP_OTPWriteEnale()) return 0;
    if (WriteTable(VdRecordAddress(next), m_newRecord)) return 1;
    TraceLine(trace, "MP_OTPReduantVDFlag %u Reduant", next);
    n = next;
  }
}

// ---------------------------------------------------------------------------------------
// Correction entries

void CMpFlow_OTP::MP_OTPInit() {
  CTraceScope trace("CMpFlow_OTP::MP_OTPInit");
  m_byECCNo.fill(0);
  m_slots.fill(CEccSlot{});
}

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
  MP_OTPReduceErrNum(address, byBinaryData);
  TraceLine(trace, "byBinaryData is 0x%02x", result);
  return result;
}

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
    data[address - start] = MP_ChangeBinaryData(address, data[address - start], byOTPData);
    TraceLine(trace, "Change Data");
  }
  return true;
}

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
  if (!Commands().OTP_Write(address, chunk, uint16_t(std::max(allowance, 0)))) {
    m_wCurAddr = m_wWrittenEnd;
    Fail(kWriteOTPFail);
    return 0;
  }
  return MP_OTPAnalyzeECC(address, chunk);
}

int CMpFlow_OTP::MP_OTPReduantDetail(uint16_t wErrAddr, uint8_t byValue) {
  CTraceScope trace("CMpFlow_OTP::MP_OTPReduantDetail");
  if (!ReadEccTable()) return 2;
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
      uint32_t at = uint32_t(wErrAddr) - wStartAddr;
      uint8_t value = at < copy.size() ? copy[at] : byValue;
      written = {uint8_t(wErrAddr >> 8), uint8_t(wErrAddr), value, kEccInUse};
      TraceLine(trace, "Write ECC Condition 1 %u byValue %d", k, value);
      chosen = int(k);
    }
  }
  for (uint32_t k = 1; k <= kEccEntryCount && !chosen; ++k) {
    const uint8_t* entry = &m_eccTable[kEccEntrySize * (k - 1)];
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
    const uint8_t flag = uint8_t(~back[3]);
    WriteTable(EccEntryAddress(chosen) + 3, std::span(&flag, 1));
    result = 1;
  }
  std::array<uint8_t, kEccEntrySize> back{};
  Commands().OTP_Read(EccEntryAddress(chosen), back);
  TraceLine(trace, "ECC Data 0x%x  %d %d", Word(back.data()), back[2], back[3]);
  return result;
}

int CMpFlow_OTP::MP_OTPReduant() {
  CTraceScope trace("CMpFlow_OTP::MP_OTPReduant");
  for (uint32_t i = 0; i < kOtpEccSlots; ++i) {
    TraceLine(trace, "index is %u", i);
    if (!m_slots[i].used) continue;
    TraceLine(trace, "wErrAddr is 0x%x, byValue is %d", m_slots[i].m_wFailAddr,
              m_slots[i].m_byFailValue);
    for (;;) {
      int result = MP_OTPReduantDetail(m_slots[i].m_wFailAddr, m_slots[i].m_byFailValue);
      if (result == 3) return 0;
      if (result == 0) {
        TraceLine(trace, "MP_OTPReduantDetail Success");
        --m_uVirtualECCNum;
        --m_uTotalErrorNum;
      } else if (result == 1) {
        TraceLine(trace, "MP_OTPReduantDetail Fail Extern");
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

bool CMpFlow_OTP::MP_OTPECCBelongToVDCode(uint32_t address) {
  CTraceScope trace("CMpFlow_OTP::MP_OTPECCBelongToVDCode");
  if (!ReadVdTable()) return false;
  for (uint32_t n = 0; n < kVdRecordCount; ++n) {
    const uint8_t* r = &m_vdTable[kVdRecordSize * n];
    if (r[4] != kVdFlagCode) continue;
    if (Word(r) == address) {
      TraceLine(trace, "ECC Exist VD Code 1");
      return true;
    }
    if (address >= Word(r) && address < Word(r) + Word(r + 2)) {
      TraceLine(trace, "ECC Exist VD Code 2");
      return true;
    }
  }
  return false;
}

bool CMpFlow_OTP::MP_OTPECCBelongToVDConfig(uint32_t address) {
  CTraceScope trace("CMpFlow_OTP::MP_OTPECCBelongToVDConfig");
  if (!ReadVdTable()) return false;
  for (uint32_t n = 0; n < kVdRecordCount; ++n) {
    const uint8_t* r = &m_vdTable[kVdRecordSize * n];
    if (r[4] != kVdFlagConfig) continue;
    if (Word(r) == address) {
      TraceLine(trace, "ECC Exist VD Config 1");
      return true;
    }
    if (address >= Word(r) && address < Word(r) + Word(r + 2)) {
      TraceLine(trace, "ECC Exist VD Config 2");
      return true;
    }
  }
  return false;
}

void CMpFlow_OTP::MP_OTPClearECC() {
  CTraceScope trace("CMpFlow_OTP::MP_OTPClearECC");
  for (uint8_t k : m_byECCNo) {
    if (k == 0) continue;
    TraceLine(trace, "byECCNo is %d", k);
    if (!MP_OTPWriteEnale()) continue;
    std::array<uint8_t, kEccEntrySize> entry{};
    if (!Commands().OTP_Read(EccEntryAddress(k), entry)) continue;
    uint32_t address = Word(entry.data());
    bool superseded =
        IsCodeWrite() ? MP_OTPECCBelongToVDCode(address) : MP_OTPECCBelongToVDConfig(address);
    if (!superseded) continue;
    const uint8_t flag = uint8_t(~entry[3]);
    WriteTable(EccEntryAddress(k) + 3, std::span(&flag, 1));
  }
}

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

void CMpFlow_OTP::MP_OTPClearPreVDBlock() {
  CTraceScope trace("CMpFlow_OTP::MP_OTPClearPreVDBlock");
  for (int n = 0; n < m_iSelBlock; ++n) {
    Record record;
    if (!ReadRecord(n, record)) continue;
    // The flag's complement over it: neither code nor configuration any more.
    const uint8_t want = IsCodeWrite() ? kVdFlagCode : kVdFlagConfig;
    if (record[4] != want) continue;
    const uint8_t flag = uint8_t(~want);
    if (MP_OTPWriteEnale()) WriteTable(VdRecordAddress(n) + 4, std::span(&flag, 1));
  }
}

void CMpFlow_OTP::MP_OTPClearPrePreVDBlock() {
  CTraceScope trace("CMpFlow_OTP::MP_OTPClearPrePreVDBlock");
  for (int n = 0; n < m_iPreSelBlock; ++n) {
    Record record;
    if (!ReadRecord(n, record)) continue;
    const uint8_t want = IsCodeWrite() ? kVdFlagCode : kVdFlagConfig;
    if (record[4] != want) continue;
    const uint8_t flag = uint8_t(~want);
    if (MP_OTPWriteEnale()) WriteTable(VdRecordAddress(n) + 4, std::span(&flag, 1));
  }
}

// ---------------------------------------------------------------------------------------
// Reading with the corrections, and the repair of an interrupted write

int CMpFlow_OTP::MP_OTPGetCorrectCodeData(uint32_t start, uint32_t length, uint8_t* buffer) {
  CTraceScope trace("CMpFlow_OTP::MP_OTPGetCorrectCodeData");
  if (!ReadEccTable()) return 0;
  for (uint32_t k = 1; k <= kEccEntryCount; ++k) {
    const uint8_t* entry = &m_eccTable[kEccEntrySize * (k - 1)];
    uint32_t address = Word(entry);
    if (entry[3] == kEccInUse && address >= start && address < start + length) {
      buffer[address - start] = entry[2];
    }
  }
  return 1;
}

int CMpFlow_OTP::MP_CheckOTPWriteInValid(uint32_t start) {
  CTraceScope trace("CMpFlow_OTP::MP_CheckOTPWriteInValid");
  uint32_t n = start < kOtpDataEnd ? std::min<uint32_t>(256, kOtpDataEnd - start) : 0;
  if (n == 0) return 0;
  std::vector<uint8_t> bytes(n);
  if (!Commands().OTP_Read(start, bytes)) return 0;
  MP_OTPGetCorrectCodeData(start, n, bytes.data());
  uint32_t run = 0;
  for (uint32_t i = 0; i < n; ++i) {
    run = bytes[i] ? run + 1 : 0;
    if (run == 8) {
      TraceLine(trace, "OTP wAddr 0x%x abnormal", start + i - 7);
      return 1;
    }
  }
  return 0;
}

int CMpFlow_OTP::MP_CheckOTPBinarySame(uint32_t start, const uint8_t* data, uint32_t length) {
  CTraceScope trace("CMpFlow_OTP::MP_CheckOTPBinarySame");
  uint32_t n = std::min<uint32_t>(16, length);
  std::vector<uint8_t> bytes(16);
  if (!Commands().OTP_Read(start, bytes)) return 0;
  MP_OTPGetCorrectCodeData(start, 16, bytes.data());
  if (n == 0 || !std::equal(data, data + n, bytes.begin())) return 0;
  TraceLine(trace, "Check OTP Binary same 0x%x", start);
  return 1;
}

// ---------------------------------------------------------------------------------------
// The write

int CMpFlow_OTP::MP_OTPWrite(const uint8_t* source, uint32_t length) {
  CTraceScope trace("CMpFlow_OTP::MP_OTPWrite");
  m_resultCode = kDownloadOTPSucceed;
  m_wCurAddr = 0xFFFF;
  m_uTotalErrorNum = 0;
  m_started = 0;

  if (!MP_CheckVDNUM()) {
    Fail(kReadOTPFail);
    return 0;
  }
  if (m_uVDFlagNum == 0) {
    TraceLine(trace, "0 == m_uVDFlagNum");
    Fail(kNotEnoughVDBlock);
    return 0;
  }
  if (!MP_CheckVDInfo(length)) return 0;
  wStartAddr = m_wVDAddr + m_wVDLen;

  if (MP_CheckOTPWriteInValid(wStartAddr)) {
    m_host.ShowMessage("Last OTP Write Abormal, Begin to Repair!!!");
    if (ConfigInt("OTP Repair Alert", 1) == 0) {
      m_host.ShowMessage("Please set OTP Repair Alert to be 1 in config.ini!!!");
      TraceLine(trace, "Last OTP Write Operation Abnomal");
      Fail(kLastOTPWriteAbnormal);
      return 0;
    }
    if (!MP_CheckOTPBinarySame(wStartAddr, source, length)) {
      // Not posted here: the download decides what a refused repair means.
      m_resultCode = kOTPRepairFailPleaseSetOriginalFw;
      return 0;
    }
  }

  m_started = 1;
  m_wWrittenEnd = wStartAddr;
  TraceLine(trace, "wStartAddr is 0x%x", wStartAddr);
  TraceLine(trace, "wTotalLen  is 0x%x", wStartAddr + length);
  TraceLine(trace, "wLen  is 0x%x", length);

  MP_OTPInit();
  if (!MP_OTPGetTotalErrorNum(wStartAddr, length)) {
    m_wCurAddr = wStartAddr;  // nothing programmed yet
    Fail(kReadOTPFail);
    return 0;
  }
  m_uExecECCNum = std::min(int(kOtpEccSlots) - m_uSubECCNum, m_uVirtualECCNum);
  if (m_uExecECCNum == 0) TraceLine(trace, "0 == m_uExecECCNum");

  // The bytes to program: the section with reserved bytes reduced to the bits still unset.
  std::vector<uint8_t> data(source, source + length);
  if (!MP_OTPConvertBinaryData(wStartAddr, length, data.data())) {
    m_wCurAddr = wStartAddr;
    if (m_resultCode == kDownloadOTPSucceed) Fail(kReadOTPFail);
    return 0;
  }

  ReportStatus(kMsgStatusText, kDownload, 0);
  if (length == 0) {
    TraceLine(trace, "MP_OTPWriteWithRetry Fail 0x%x", wStartAddr);
    Fail(kWriteOTPFail);
    return 0;
  }
  for (uint32_t done = 0; done < length;) {
    uint32_t n = std::min(kOtpChunkSize, length - done);
    if (m_flow.IsStopRequested()) {
      m_wCurAddr = wStartAddr + done;
      Fail(kWriteOTPFail);
      return 0;
    }
    if (!MP_OTPWriteWithRetry(wStartAddr + done, std::span(data).subspan(done, n), m_uExecECCNum)) {
      TraceLine(trace, "MP_OTPWriteWithRetry Fail 0x%x", wStartAddr + done);
      return 0;
    }
    done += n;
    if (IsCodeWrite()) ReportStatus(kMsgProgress, uint64_t(done) * 80 / length + 10, 0);
  }
  m_wCurAddr = 0xFFFF;
  if (!MP_OTPReduant()) {
    TraceLine(trace, "MP_OTPReduant Fail");
    return 0;
  }
  return 1;
}

void CMpFlow_OTP::MP_OTPFailAction(uint32_t length) {
  CTraceScope trace("CMpFlow_OTP::MP_OTPFailAction");
  TraceLine(trace, "MP_OTPWrite Fail");
  if (!m_started) return;
  // The bytes already programmed get a failed-block record, so the next write starts behind
  // them, and the entries made for them go. With none programmed the space stays free.
  if (FailedEnd(m_wCurAddr, length) == wStartAddr) return;
  if (!MP_OTPWriteBlockFail(m_wCurAddr, length)) TraceLine(trace, "MP_OTPWriteBlock Fail");
  MP_OTPClearCurECC(m_wCurAddr, length);
}

int CMpFlow_OTP::OTP_ReadEx_Cmd2(uint32_t start, uint32_t length, uint8_t* buffer,
                                 bool withProgress) {
  CTraceScope trace("CMpFlow_OTP::OTP_ReadEx_Cmd2");
  ReportStatus(kMsgStatusText, kRead, 0);
  for (uint32_t done = 0; done < length;) {
    uint32_t n = std::min(kOtpChunkSize, length - done);
    if (m_flow.IsStopRequested()) return 0;
    if (!Commands().OTP_Read(start + done, std::span(buffer + done, n))) return 0;
    done += n;
    if (withProgress) ReportStatus(kMsgProgress, uint64_t(done) * 80 / length + 10, 0);
  }
  return 1;
}

int CMpFlow_OTP::OTP_Veriry_Cmd2(uint32_t start, uint32_t length, uint8_t* buffer) {
  CTraceScope trace("CMpFlow_OTP::OTP_Veriry_Cmd2");
  return OTP_ReadEx_Cmd2(start, length, buffer, false);
}

int CMpFlow_OTP::OTP_UpdateEx_Cmd2(int code, const uint8_t* data, uint32_t length) {
  CTraceScope trace("CMpFlow_OTP::OTP_UpdateEx_Cmd2");
  m_request = {code, data, length};
  m_resultCode = kDownloadOTPSucceed;
  if (m_flow.IsStopRequested()) {
    Fail(kWriteOTPFail);
    return 0;
  }
  std::optional<std::span<uint8_t>> readBack = m_flow.ReplaceReadBackBuffer(length);
  if (!readBack) {
    Fail(kMallocDataFail);
    return 0;
  }
  if (!MP_OTPWrite(data, length)) {
    MP_OTPFailAction(length);
    return 0;
  }
  if (!OTP_Veriry_Cmd2(wStartAddr, length, readBack->data())) {
    TraceLine(trace, "Read OTP Fail!");
    Fail(kReadOTPFail);
    MP_OTPFailAction(length);
    return 0;
  }
  MP_OTPGetCorrectCodeData(wStartAddr, length, readBack->data());
  const std::vector<uint8_t>& copy = m_host.CopyBuffer();
  if (copy.size() < length || !std::equal(readBack->begin(), readBack->end(), copy.begin())) {
    TraceLine(trace, "Compare OTP Code Fail");
    Fail(kCompareDataFail);
    MP_OTPFailAction(length);
    return 0;
  }
  if (!MP_OTPWriteBlock(length)) {
    MP_OTPClearCurECC(m_wCurAddr, length);
    Fail(kWriteBlockFail);
    TraceLine(trace, "MP_OTPWriteBlock Fail");
    return 0;
  }
  if (m_iSelBlock != m_iPreSelBlock) {
    MP_OTPClearECC();
    Record previous;
    ReadRecord(m_iPreSelBlock, previous);
    if (previous[4] == kVdFlagCode || previous[4] == kVdFlagConfig) {
      MP_OTPClearPreVDBlock();
    } else {
      MP_OTPClearPrePreVDBlock();
    }
  }
  return 1;
}

bool CMpFlow_OTP::OtpSpaceReport(uint32_t imageSize, COtpSpace& space) {
  CTraceScope trace("CMpFlow_OTP::OtpSpaceReport");
  if (!ReadVdTable()) return false;
  space = ::OtpSpaceReport(m_vdTable, imageSize);
  TraceLine(trace, "%s", space.text.c_str());
  return true;
}
