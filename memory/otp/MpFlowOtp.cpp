#include "memory/otp/MpFlowOtp.h"

#include <algorithm>

#include "base/Config.h"
#include "base/StatusOutput.h"
#include "base/Trace.h"
#include "memory/MemoryFlowContext.h"
#include "memory/otp/OtpBytes.h"
#include "memory/otp/OtpCommands.h"
#include "memory/otp/OtpHost.h"
#include "platform/Clock.h"

using namespace otp_bytes;

CMpFlow_OTP::CMpFlow_OTP(IMemoryFlowContext& flow, IOtpHost& host) : m_flow(flow), m_host(host) {}

IOtpCommands& CMpFlow_OTP::Commands() { return m_host.OtpCommands(); }

void CMpFlow_OTP::Fail(uint32_t code) {
  m_resultCode = code;
  ReportStatus(kMsgFail, code, 0);
}

int CMpFlow_OTP::ReadFailed() {
  CTraceScope trace("CMpFlow_OTP::ReadFailed", 0);
  TraceFailure(trace, "Read OTP Fail!");
  // After a failure already posted (a failed block's record being written), that one stands.
  if (m_resultCode == kDownloadOTPSucceed) Fail(kReadOTPFail);
  return 0;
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
  // A list that cannot be read cannot vouch for the write.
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

namespace {

// How far behind the last block an earlier write cut short is looked for.
constexpr uint32_t kInterruptedWriteWindow = 256;

}  // namespace

int CMpFlow_OTP::MP_CheckOTPWriteInValid(uint32_t start) {
  CTraceScope trace("CMpFlow_OTP::MP_CheckOTPWriteInValid");
  uint32_t n = start < kOtpDataEnd ? std::min(kInterruptedWriteWindow, kOtpDataEnd - start) : 0;
  if (n == 0) return 0;
  std::vector<uint8_t> bytes(n);
  // An unreadable range is never taken for a clean one.
  if (!Commands().OTP_Read(start, bytes)) return -1;
  if (!MP_OTPGetCorrectCodeData(start, n, bytes.data())) return -1;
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
  if (length == 0 || start >= kOtpDataEnd) return 0;
  // The block and what lies behind it as far as an interrupted write is looked for.
  const uint32_t n = std::min(std::max(length, kInterruptedWriteWindow), kOtpDataEnd - start);
  std::vector<uint8_t> bytes(n);
  if (!Commands().OTP_Read(start, bytes)) return -1;
  if (!MP_OTPGetCorrectCodeData(start, n, bytes.data())) return -1;
  // A write cut short, even part-way through a byte, left only bits the block has: the block
  // programmed over them gives the block. Nothing of it lies past the block's end.
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t wanted = i < length ? data[i] : 0;
    if (bytes[i] & ~wanted) return 0;
  }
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

  const int interrupted = MP_CheckOTPWriteInValid(wStartAddr);
  if (interrupted < 0) return ReadFailed();
  if (interrupted) {
    m_host.ShowMessage("Last OTP Write Abormal, Begin to Repair!!!");
    if (ConfigInt("OTP Repair Alert", 1) == 0) {
      m_host.ShowMessage("Please set OTP Repair Alert to be 1 in config.ini!!!");
      TraceLine(trace, "Last OTP Write Operation Abnomal");
      Fail(kLastOTPWriteAbnormal);
      return 0;
    }
    const int same = MP_CheckOTPBinarySame(wStartAddr, source, length);
    if (same < 0) return ReadFailed();
    if (!same) {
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
  if (!MP_OTPGetCorrectCodeData(wStartAddr, length, readBack->data())) {
    ReadFailed();
    MP_OTPFailAction(length);
    return 0;
  }
  const std::vector<uint8_t>& copy = m_host.CopyBuffer();
  if (copy.size() < length || !std::equal(readBack->begin(), readBack->end(), copy.begin())) {
    TraceLine(trace, "Compare OTP Code Fail");
    Fail(kCompareDataFail);
    MP_OTPFailAction(length);
    return 0;
  }
  if (!MP_OTPWriteBlock(length)) {
    MP_OTPClearCurECC(m_wCurAddr, length);
    // Unless the step that failed posted its own code.
    if (m_resultCode == kDownloadOTPSucceed) Fail(kWriteBlockFail);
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
