#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "memory/otp/OtpMap.h"
#include "memory/otp/OtpSpaceReport.h"

class IMemoryFlowContext;
class IOtpHost;
class IOtpCommands;
struct CTraceContext;

// What the OTP download asks to be written: a code block (kind 1) or a configuration block
// (kind 0).
struct COtpWriteRequest {
  int kind = 0;
  const uint8_t* data = nullptr;
  uint32_t length = 0;
};

// The OTP programming layer of the OTP handler. Every byte of the OTP can be programmed once,
// so a new block is appended behind the current ones and a block record says where it lies.
// Bytes the controller reports as not taken are recorded in the correction table, which the
// controller applies whenever it reads the OTP. Every step here either leaves the OTP as
// it was or leaves a record behind the bytes it used, so the next write never lands on them.
class CMpFlow_OTP {
 public:
  CMpFlow_OTP(IMemoryFlowContext& flow, IOtpHost& host);

  // The whole write of one block: append, verify, record, clear what it supersedes. 1 or 0;
  // every failure but a refused repair is posted. ResultCode() tells how it ended.
  int OTP_UpdateEx_Cmd2(int code, const uint8_t* data, uint32_t length);
  uint32_t ResultCode() const { return m_resultCode; }

  int OTP_ReadEx_Cmd2(uint32_t start, uint32_t length, uint8_t* buffer, bool withProgress);
  int OTP_Veriry_Cmd2(uint32_t start, uint32_t length, uint8_t* buffer);

  // Reads the block records; the handler keeps `used` as its OTP used bytes.
  bool OtpSpaceReport(uint32_t imageSize, COtpSpace& space);

  COtpWriteRequest& Request() { return m_request; }
  void ClearWriteRequest() { m_request = {}; }

  // --- The steps, public for the tests that drive them one by one ---
  int MP_OTPWrite(const uint8_t* data, uint32_t length);
  void MP_OTPFailAction(uint32_t length);
  int MP_OTPWriteWithRetry(uint32_t address, std::span<const uint8_t> chunk, int allowance);
  int MP_OTPAnalyzeECC(uint32_t chunkStart, std::span<const uint8_t> chunk);
  int MP_OTPWriteBlock(uint32_t length);
  int MP_OTPWriteBlockFail(uint32_t curAddr, uint32_t length);
  int MP_OTPReduant();
  // 0 stored, 1 the entry failed and was made unusable, 2 no entry left, 3 failed and
  // posted (locked, or the correction table unreadable).
  int MP_OTPReduantDetail(uint16_t wErrAddr, uint8_t byValue);
  int MP_OTPReduantVDFlag(uint32_t n);
  bool MP_OTPReduceErrNum(uint32_t address, uint8_t value);

  void MP_OTPInit();
  bool MP_OTPGetTotalErrorNum(uint32_t start, uint32_t length);
  int MP_CheckVDNUM();
  int MP_CheckVDInfo(uint32_t length);
  // 1 valid, 0 patched by a correction entry, -1 the OTP could not be read.
  int MP_OTPBlockValid(uint32_t recordAddress);
  int MP_OTPBlockValidAndSet(uint32_t recordAddress, uint32_t n);

  void MP_OTPClearECC();
  void MP_OTPClearCurECC(uint32_t curAddr, uint32_t length);
  void MP_OTPClearPreVDBlock();
  void MP_OTPClearPrePreVDBlock();
  bool MP_OTPECCBelongToVDCode(uint32_t address);
  bool MP_OTPECCBelongToVDConfig(uint32_t address);

  bool MP_OTPConvertBinaryData(uint32_t start, uint32_t length, uint8_t* data);
  uint8_t MP_ChangeBinaryData(uint32_t address, uint8_t byBinaryData, uint8_t byOTPData);
  int MP_OTPGetCorrectCodeData(uint32_t start, uint32_t length, uint8_t* buffer);
  // 1 an earlier write was cut short behind `start`, 0 not, -1 the OTP could not be read.
  int MP_CheckOTPWriteInValid(uint32_t start);
  // 1 the bytes found behind `start` are those of this block cut short, so that programming
  // the block over them gives the block; 0 not; -1 the OTP could not be read.
  int MP_CheckOTPBinarySame(uint32_t start, const uint8_t* data, uint32_t length);
  int MP_OTPWriteEnale();

  // --- State, named as in the log texts ---
  struct CEccSlot {
    uint16_t m_wFailAddr = 0xFFFF;
    uint8_t m_byFailValue = 0;
    bool used = false;
  };
  std::array<CEccSlot, kOtpEccSlots> m_slots{};
  std::array<uint8_t, kOtpEccSlots> m_byECCNo{};
  int m_uActualECCNum = 0;
  int m_uVirtualECCNum = 0;
  int m_uSubECCNum = 0;
  int m_uExecECCNum = 0;
  int m_uTotalErrorNum = 0;
  int m_uCurErrorNum = 0;
  int m_uVDFlagNum = 0;
  int m_iSelBlock = 0;
  int m_iPreSelBlock = 0;
  uint32_t m_wVDAddr = 0;
  uint32_t m_wVDLen = 0;
  uint32_t wStartAddr = 0;
  uint32_t m_wCurAddr = 0xFFFF;
  uint32_t m_wWrittenEnd = 0;  // end of the last chunk sent to the OTP
  std::array<uint8_t, kVdRecordSize> m_newRecord{};
  int m_started = 0;
  std::array<uint8_t, kEccTableSize> m_eccTable{};
  std::array<uint8_t, kVdTableSize> m_vdTable{};

 private:
  IOtpCommands& Commands();
  void Fail(uint32_t code);
  // A table that cannot be read is a failed step of its own (41928, "Read OTP Fail!"), never
  // free space or a clean range. 0.
  int ReadFailed();
  bool ReadEccTable();
  bool ReadVdTable();
  bool ReadRecord(uint32_t n, std::array<uint8_t, kVdRecordSize>& record);
  // A table write (write parameter 8) followed by the failure list; true when every byte took.
  bool WriteTable(uint32_t address, std::span<const uint8_t> bytes);
  // The failure list of the last write; false when it cannot be read.
  bool ReadFailureList(std::array<uint8_t, 19>& list);
  bool FailureReported();
  // The record for this block with the flag given, written at m_iSelBlock or moved on.
  int WriteRecord(uint32_t length, uint8_t flag);
  // False when the block records cannot be read.
  bool SetPreSelBlock();
  // The record below record n that the new block goes behind, copied into `chosen`: -1 none,
  // -2 the OTP could not be read.
  int FindPredecessor(const CTraceContext& trace, uint32_t n,
                      std::array<uint8_t, kVdRecordSize>& chosen);
  // Where the bytes this write programmed end, by the failing address.
  uint32_t FailedEnd(uint32_t curAddr, uint32_t length) const;
  bool IsCodeWrite() const { return m_request.kind == 1; }
  uint16_t EccAddress(uint32_t k) const;

  IMemoryFlowContext& m_flow;
  IOtpHost& m_host;
  COtpWriteRequest m_request;
  uint32_t m_resultCode = 0;
};
