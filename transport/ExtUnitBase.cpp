/*
 * Turns camera operations into exchanges of an 8-byte command block and, where the command has
 * one, a data phase cut into blocks of m_dataControlSize bytes. The derived class supplies the raw
 * transfers of one command or one block; the operations here reach them through shared helpers for
 * ranges, features and single blocks. These helpers take the command lock before the command and
 * keep it until the data phase ends, so the two stay together. Partial blocks, single blocks and
 * the failure report share m_scratch, so its content does not survive a failed step.
 */
#include "transport/ExtUnitBase.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/Trace.h"
#include "base/VendorIdentity.h"
#include "transport/SyncOperate.h"

// Class, opcode and default length of one command; the other bytes of the block start at 0.
struct CVcmdTemplate {
  // Class and opcode select a command only together: opcode 0xC1 stands here in classes 0, 2, 3
  // and 4 for different commands.
  uint8_t cls;
  uint8_t opcode;
  // Stays in the block unless the caller of SendCmd chooses fields that carry a length. The
  // feature macros also take it as the size of the data phase, so changing it changes how many
  // bytes of the caller's buffer are touched.
  uint16_t length;
};

namespace {

// Throughout these tables, opcodes from 0xC0 up are used with data coming in, 0x80 to 0xBF with
// data going out, and lower ones without data. A template length of 0 means that the command moves
// no data or that its length is given at the call.
constexpr CVcmdTemplate kGetDevStatus{0x00, 0xCD, 8};
constexpr CVcmdTemplate kDevQualify{0x00, 0xD0, 8};
constexpr CVcmdTemplate kResetToUpdateFW{0x00, 0x07, 0};
constexpr CVcmdTemplate kResetToNewCode{0x00, 0x08, 0};
constexpr CVcmdTemplate kResetToRom{0x00, 0x09, 0};
constexpr CVcmdTemplate kReadIMem{0x00, 0xC1, 0};
constexpr CVcmdTemplate kReadMem{0x00, 0xC2, 0};
constexpr CVcmdTemplate kWriteMem{0x00, 0x82, 0};
constexpr CVcmdTemplate kReadCode{0x00, 0xC3, 0};
constexpr CVcmdTemplate kReadPhy{0x00, 0xCC, 1};
constexpr CVcmdTemplate kWritePhy{0x00, 0x8C, 1};
constexpr CVcmdTemplate kNorFlashErase{0x00, 0x04, 0};
constexpr CVcmdTemplate kNorFlashRead{0x00, 0xC5, 0};
constexpr CVcmdTemplate kNorFlashWrite{0x00, 0x85, 0};
constexpr CVcmdTemplate kNorFlashWriteTag{0x00, 0x06, 0};
constexpr CVcmdTemplate kChangeDataControlSize{0x00, 0x16, 0};
constexpr CVcmdTemplate kLoadIQPatch{0x00, 0x2E, 0};
constexpr CVcmdTemplate kI2CRegRead{0x00, 0xCA, 2};
constexpr CVcmdTemplate kI2CRegWrite{0x00, 0x8A, 2};
// The slave and the general pair send the same class and opcode. They differ in the data phase:
// the slave calls are limited to one data block, the general ones run over as many as the length
// needs.
constexpr CVcmdTemplate kI2CSlaveRead{0x00, 0xEA, 0};
constexpr CVcmdTemplate kI2CSlaveWrite{0x00, 0xAA, 0};
constexpr CVcmdTemplate kI2CGenRead{0x00, 0xEA, 0};
constexpr CVcmdTemplate kI2CGenWrite{0x00, 0xAA, 0};
constexpr CVcmdTemplate kI2CRandomRead{0x00, 0xF1, 0};
constexpr CVcmdTemplate kI2CRandomWrite{0x00, 0xB1, 0};
constexpr CVcmdTemplate kI2CSuperRead{0x00, 0xF2, 0};
constexpr CVcmdTemplate kI2CSuperWrite{0x00, 0xB2, 0};
constexpr CVcmdTemplate kI2CLongRead{0x00, 0xF0, 0};
constexpr CVcmdTemplate kI2CLongWrite{0x00, 0xB0, 0};
constexpr CVcmdTemplate kSetMode{0x00, 0x93, 2};
constexpr CVcmdTemplate kGetMode{0x00, 0xD3, 2};
constexpr CVcmdTemplate kSetPowerMipi{0x00, 0xB3, 1};
constexpr CVcmdTemplate kFT2MIPISkewCheck{0x00, 0xEB, 8};
constexpr CVcmdTemplate kGetIRMode{0x00, 0xFA, 2};
// Shares opcode 0xFB with the next entry; only the length, 5 or 6, tells the two commands apart.
constexpr CVcmdTemplate kGetIRResolution{0x00, 0xFB, 5};
constexpr CVcmdTemplate kIsSupportUVTag{0x00, 0xFB, 6};
constexpr CVcmdTemplate kMDIORead{0x00, 0xEF, 8};
constexpr CVcmdTemplate kMDIOWrite{0x00, 0xAF, 8};
constexpr CVcmdTemplate kMDIORead2{0x00, 0xF9, 8};
constexpr CVcmdTemplate kMDIOWrite2{0x00, 0xB9, 8};

constexpr CVcmdTemplate kSetSensorEffect{0x01, 0x8F, 1};
constexpr CVcmdTemplate kGetSensorEffect{0x01, 0xCF, 1};
constexpr CVcmdTemplate kSetSensorImgDir{0x01, 0x90, 1};
constexpr CVcmdTemplate kGetSensorImgDir{0x01, 0xD0, 1};
constexpr CVcmdTemplate kGetTouch2AStatus{0x01, 0xD8, 1};
constexpr CVcmdTemplate kSetTouch2APos{0x01, 0x99, 4};
constexpr CVcmdTemplate kGetTouch2ASize{0x01, 0xDA, 2};
constexpr CVcmdTemplate kSetJpegQTableScale{0x01, 0x9B, 1};
constexpr CVcmdTemplate kGetJpegQTableScale{0x01, 0xDB, 1};
constexpr CVcmdTemplate kSNRSelSet{0x01, 0x9D, 1};
constexpr CVcmdTemplate kVD3AVersionGet{0x01, 0xDD, 3};

constexpr CVcmdTemplate kSPI_SF_ReadID{0x02, 0xC1, 8};
constexpr CVcmdTemplate kSPI_SF_Read{0x02, 0xC2, 0};
constexpr CVcmdTemplate kSPI_SF_Write{0x02, 0x82, 0};
constexpr CVcmdTemplate kSPI_SF_ReadSr{0x02, 0xC3, 1};
constexpr CVcmdTemplate kSPI_SF_WriteSr{0x02, 0x83, 1};
constexpr CVcmdTemplate kSPI_SF_EraseChip{0x02, 0x04, 0};
constexpr CVcmdTemplate kSPI_SF_EraseSector{0x02, 0x05, 0};
constexpr CVcmdTemplate kSPI_SF_WriteTag{0x02, 0x13, 0};
constexpr CVcmdTemplate kI2C_EEP8_Read{0x02, 0xCB, 0};
constexpr CVcmdTemplate kI2C_EEP8_Write{0x02, 0x8B, 0};
constexpr CVcmdTemplate kI2C_EEP16_Read{0x02, 0xD1, 0};
constexpr CVcmdTemplate kI2C_EEP16_Write{0x02, 0x91, 0};
constexpr CVcmdTemplate kOTP_Write{0x02, 0x97, 0};
constexpr CVcmdTemplate kOTP_Read{0x02, 0xD7, 0};
constexpr CVcmdTemplate kOTP_BlankCheck{0x02, 0xD8, 0};
constexpr CVcmdTemplate kOTP_AllBlankCheck{0x02, 0xDF, 8};
constexpr CVcmdTemplate kOTP_ReadProgramFailAdr{0x02, 0xDC, 19};
constexpr CVcmdTemplate kOTPTestDec{0x02, 0xD9, 0};
constexpr CVcmdTemplate kOTPWriteTest{0x02, 0x9A, 0};

constexpr CVcmdTemplate kGetSensorFormat{0x03, 0xC1, 1};
constexpr CVcmdTemplate kSetOSDSRAM{0x03, 0x83, 8};
constexpr CVcmdTemplate kSetOSDTIME{0x03, 0x84, 8};
constexpr CVcmdTemplate kSetAEMotionDetectSensitivity{0x03, 0xA7, 1};
constexpr CVcmdTemplate kGetAEMotionDetectSensitivity{0x03, 0xE7, 1};
constexpr CVcmdTemplate kGetAEMotinoDetectResult{0x03, 0xE8, 4};
constexpr CVcmdTemplate kGetCircumStatus{0x03, 0xC2, 1};
constexpr CVcmdTemplate kReadOSDCFGString{0x03, 0xC7, 8};
constexpr CVcmdTemplate kWriteOSDCFGString{0x03, 0x88, 8};
constexpr CVcmdTemplate kSetCircumCtrl{0x03, 0x86, 1};
constexpr CVcmdTemplate kSetGOPVal{0x03, 0x9B, 1};
constexpr CVcmdTemplate kGetGOPVal{0x03, 0xDB, 1};
constexpr CVcmdTemplate kSetH264VSCMDRate{0x03, 0x9F, 1};
constexpr CVcmdTemplate kGetH264VSCMDRate{0x03, 0xDF, 1};
constexpr CVcmdTemplate kSetH264MaxQP{0x03, 0xA1, 1};
constexpr CVcmdTemplate kGetH264MaxQP{0x03, 0xE1, 1};
constexpr CVcmdTemplate kSetH264BitRate{0x03, 0xA4, 4};
constexpr CVcmdTemplate kGetH264BitRate{0x03, 0xE4, 4};
constexpr CVcmdTemplate kSetPThresHoldCoeff{0x03, 0xA5, 1};
constexpr CVcmdTemplate kGetPThresHoldCoeff{0x03, 0xE5, 1};
constexpr CVcmdTemplate kSetMTDSensitivity{0x03, 0x95, 3};
constexpr CVcmdTemplate kGetMTDSensitivity{0x03, 0xD5, 3};
constexpr CVcmdTemplate kSetBackGroundMTD{0x03, 0x9D, 3};
constexpr CVcmdTemplate kStopBackGroundMTD{0x03, 0x1E, 0};
constexpr CVcmdTemplate kBpsThresholdSet{0x03, 0xA9, 1};
constexpr CVcmdTemplate kBpsThresholdGet{0x03, 0xE9, 1};
constexpr CVcmdTemplate kMeRangeSet{0x03, 0xAA, 2};
constexpr CVcmdTemplate kMeRangeGet{0x03, 0xEA, 2};
constexpr CVcmdTemplate kSetDMICI2SMode{0x03, 0xA0, 1};
constexpr CVcmdTemplate kGetDMICI2SMode{0x03, 0xE0, 1};

constexpr CVcmdTemplate kWicket_MJPG_Q_SET{0x04, 0x80, 1};
constexpr CVcmdTemplate kWicket_MJPG_Q_GET{0x04, 0xC0, 1};
constexpr CVcmdTemplate kWicket_Crop_Start_Set{0x04, 0x81, 4};
constexpr CVcmdTemplate kWicket_Crop_Start_Get{0x04, 0xC1, 4};
constexpr CVcmdTemplate kWicket_Camera_Switch{0x04, 0x82, 1};
constexpr CVcmdTemplate kWicket_Denoise_Set{0x04, 0x83, 1};

constexpr CVcmdTemplate kSetSrcSwap{0x06, 0x80, 1};
constexpr CVcmdTemplate kGetSrsSwap{0x06, 0xC0, 1};
constexpr CVcmdTemplate kAudioHWVersionGet{0x06, 0xC2, 1};

// A range of this size or more does not fit the 16-bit length field: it goes out in pieces.
constexpr uint32_t kSplitAt = 0x10000;
// Half the limit, so a range that was split ends with a rest of 0x8000 to 0xFFFF bytes: never
// empty, and small enough for the length field.
constexpr uint32_t kSplitPiece = 0x8000;
// Also the size of the local buffer in I2CLongRead, so both change together.
constexpr uint32_t kI2CLongPiece = 64;
constexpr uint16_t kMorePiecesBit = 0x8000;
constexpr uint8_t kEepromTag = 0xA5;

// "MIPI IO" and a zero byte at bytes 24 to 31 of the device status record.
constexpr uint8_t kMipiIoText[8] = {'M', 'I', 'P', 'I', ' ', 'I', 'O', 0};

// Low byte first whatever the host's byte order: 0x1234 is stored as 34 12.
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Clears all eight bytes first, so address fields that a command does not set go out as 0 and not
// as stack content.
void FillTemplate(uint8_t* cmd, const CVcmdTemplate& t) {
  std::memset(cmd, 0, 8);
  cmd[0] = t.cls;
  cmd[1] = t.opcode;
  Put16(cmd + 4, t.length);
}

// With negativeOnly, a result counts as failed only when its top bit is set: 5 passes, 0x80004005
// fails. Without it every nonzero result fails.
bool StepFailed(uint32_t result, bool negativeOnly) {
  return negativeOnly ? static_cast<int32_t>(result) < 0 : result != 0;
}

std::string LockName(const char* name) { return std::string("CExtUnitBase::") + name; }

// Moves the first pieces of a range too long for one command through op (the operation
// itself, so that an override applies) and leaves addr, len and buf at the rest.
template <typename Buf, typename Op>
uint32_t SplitRange(uint32_t& addr, uint32_t& len, Buf*& buf, Op op) {
  // A length of 0x18000 makes two passes, at addr and addr + 0x8000, and leaves 0x8000 bytes for
  // the caller's own command. A length of 0x17FFF makes one pass and leaves 0xFFFF.
  while (len >= kSplitAt) {
    // The operation runs before the pointer moves, so a null buffer is turned down by the first
    // piece and never advanced.
    if (uint32_t r = op(addr, buf)) return r;
    addr += kSplitPiece;
    buf += kSplitPiece;
    len -= kSplitPiece;
  }
  return 0;
}

}  // namespace

CExtUnitBase::CExtUnitBase(ICommandLock* lock) : m_lock(lock) {}

// Names byte 0 of the status block for the failure text. The strings are literals, so the pointer
// stays valid and needs no release.
const char* CExtUnitBase::CmdStatusName(uint8_t status) {
  switch (status) {
    case 0:
      return "VCMD_STS_CMD";
    case 1:
      return "VCMD_STS_DATA_IN";
    case 2:
      return "VCMD_STS_DATA_OUT";
    case 3:
      return "VCMD_STS_ERR_DIR";
    case 4:
      return "VCMD_STS_NOT_FINISH";
    case 5:
      return "VCMD_STS_ERR_LEN";
    case 6:
      return "VCMD_STS_UNKNOWN_SCMD";
    case 7:
      return "VCMD_STS_ERR_OUTRANGE";
    case 8:
      return "VCMD_STS_UNKNOWN_CMD";
    case 9:
      return "VCMD_STS_HW_ERR";
    case 254:
      return "VCMD_STS_RET_NO_ERR";
    default:
      return "Undefined ExtUnit error code\n";
  }
}

// ---- transfer primitives common to every carrier ----

uint32_t CExtUnitBase::SetCmd(uint8_t* cmd, uint16_t addr, uint16_t len, uint16_t addrHigh) {
  // Writes into the caller's block. Address 0x12345 with length 0x200 puts 45 23 00 02 01 00 into
  // bytes 2 to 7, the upper address half coming last.
  Put16(cmd + 2, addr);
  Put16(cmd + 4, len);
  Put16(cmd + 6, addrHigh);
  return SetCmd(cmd);
}

uint32_t CExtUnitBase::SetCmd(uint8_t* cmd, uint16_t addr, uint16_t len) {
  // Bytes 6 and 7 stay as the template left them, which is 0.
  Put16(cmd + 2, addr);
  Put16(cmd + 4, len);
  return SetCmd(cmd);
}

uint32_t CExtUnitBase::SetCmd(uint8_t* cmd, uint16_t addr) {
  // The length bytes are left alone, so the template length goes out: ReadPhy, for one, sends 1.
  Put16(cmd + 2, addr);
  return SetCmd(cmd);
}

// The common loop of both data directions. It calls block(offset, size) for each piece, stops at
// the first failed one and passes that result on. The data control size must not be 0, or the loop
// would make no progress.
template <typename Block>
uint32_t CExtUnitBase::MoveBlocks(uint32_t len, uint32_t* done, VcmdProgress progress, void* user,
                                  Block block) {
  const uint32_t size = m_dataControlSize;
  // Lengths are 16 bits wide here, as in the command block; 0x10000 would count as 0, so longer
  // ranges are split before they get here.
  len &= 0xFFFF;
  for (uint32_t moved = 0; moved < len;) {
    // With a block size of 512, a length of 1100 gives pieces of 512, 512 and 76.
    const uint32_t piece = len - moved < size ? len - moved : size;
    const uint32_t r = block(moved, piece);
    if (BlockFailed(r)) {
      // Counts only the blocks that went through, so the caller can name the address where the
      // transfer stopped.
      if (done) *done = moved;
      return r;
    }
    // Called after the block has moved, with the bytes of this block and not a running total.
    if (progress) progress(user, piece);
    moved += piece;
  }
  if (done) *done = len;
  return 0;
}

uint32_t CExtUnitBase::GetData(uint8_t* buf, uint32_t len, uint32_t* done, VcmdProgress progress,
                               void* user) {
  return MoveBlocks(len, done, progress, user, [&](uint32_t at, uint32_t piece) {
    // Whole blocks go straight into the caller's buffer. A shorter last piece takes the way
    // through m_scratch, because the carrier always delivers a full block and would write past the
    // end of buf.
    if (piece == m_dataControlSize) return GetData(buf + at);
    std::memset(m_scratch, 0, m_dataControlSize);
    const uint32_t r = GetData(m_scratch);
    // Copied only after success, so a failed last block leaves the caller's bytes as they were.
    if (!BlockFailed(r)) std::memcpy(buf + at, m_scratch, piece);
    return r;
  });
}

uint32_t CExtUnitBase::GetData(uint8_t* buf, uint32_t len, uint32_t* done) {
  return GetData(buf, len, done, nullptr, nullptr);
}

uint32_t CExtUnitBase::SetData(const uint8_t* buf, uint32_t len, uint32_t* done,
                               VcmdProgress progress, void* user) {
  return MoveBlocks(len, done, progress, user, [&](uint32_t at, uint32_t piece) {
    if (piece == m_dataControlSize) return SetData(buf + at);
    // The carrier sends a full block in any case: the last piece is padded with zeros here, and
    // the transfer does not read past the end of buf.
    std::memset(m_scratch, 0, m_dataControlSize);
    std::memcpy(m_scratch, buf + at, piece);
    return SetData(m_scratch);
  });
}

uint32_t CExtUnitBase::SetData(const uint8_t* buf, uint32_t len, uint32_t* done) {
  return SetData(buf, len, done, nullptr, nullptr);
}

// ---- failure report and the exchange steps ----

void CExtUnitBase::ReportCmdError(const char* text, uint32_t error) {
  // Asks the camera why a step failed, keeps the answer in m_lastCmdStatus and traces one line. It
  // returns nothing and does not alter the error, so callers still return their own code.
  std::string message = text;
  // 255 stands for "no status read" and remains when the device is gone or the status request
  // fails as well.
  m_lastCmdStatus = 255;
  if (error == kVcmdDeviceNotConnected) {
    message += "Device not connected";
  } else {
    // Overwrites the start of m_scratch, so callers must have finished with its content before
    // they report.
    std::memset(m_scratch, 0, 8);
    const uint32_t r = GetCmdStatus(m_scratch);
    char tail[160];
    if (r == 0) {
      std::snprintf(tail, sizeof tail, " error %x, %s", error, CmdStatusName(m_scratch[0]));
      m_lastCmdStatus = m_scratch[0];
    } else {
      std::snprintf(tail, sizeof tail, " error %x, and fail to get err_code %x", error, r);
    }
    message += tail;
    uint8_t clear[8] = {0xFF, 0x00, 0, 0, 0, 0, 0, 0};
    // Sent after the status was read, and directly instead of through SendCmd, whose failure path
    // would lead back into this method. Its result is ignored, since the first error is the one
    // that counts.
    SetCmd(clear);
  }
  DebugTrace("%s\n", message.c_str());
}

// Builds the block from the template and lets fields choose which of addr, len and addrHigh go
// into it; those not chosen are dropped without notice. A failure is reported here, so callers
// only pass the code on and must not report it again.
uint32_t CExtUnitBase::SendCmd(const CVcmdTemplate& def, Fields fields, uint16_t addr, uint16_t len,
                               uint16_t addrHigh, const char* name, bool negativeOnly) {
  uint8_t cmd[8];
  FillTemplate(cmd, def);
  uint32_t r = 0;
  switch (fields) {
    case Fields::kNone:
      r = SetCmd(cmd);
      break;
    case Fields::kAddr:
      r = SetCmd(cmd, addr);
      break;
    case Fields::kAddrLen:
      r = SetCmd(cmd, addr, len);
      break;
    case Fields::kAll:
      r = SetCmd(cmd, addr, len, addrHigh);
      break;
  }
  // Results that do not count as failed become 0, so callers can test for nonzero even with
  // negativeOnly.
  if (!StepFailed(r, negativeOnly)) return 0;
  ReportCmdError((std::string(name) + " SetCmd").c_str(), r);
  return r;
}

// Adds the address reached when the operation has one. With base 0x100 and blocks of 64 bytes, a
// failure in the third block reports 0x180. Returns the error it was given, so that a caller can
// report and return in one statement.
uint32_t CExtUnitBase::ReportDataStep(const char* name, const char* step, const uint32_t* failBase,
                                      uint32_t done, uint32_t error) {
  char text[128];
  if (failBase) {
    std::snprintf(text, sizeof text, "%s %s 0x%X", name, step, *failBase + done);
  } else {
    std::snprintf(text, sizeof text, "%s %s", name, step);
  }
  ReportCmdError(text, error);
  return error;
}

// The data phase after a read command. failBase is the start address for the failure text, or null
// for commands without an address range.
uint32_t CExtUnitBase::ReadPhase(uint8_t* buf, uint32_t len, const char* name,
                                 const uint32_t* failBase, VcmdProgress progress, void* user,
                                 bool negativeOnly) {
  uint32_t done = 0;
  const uint32_t r = GetData(buf, len, &done, progress, user);
  // Under negativeOnly a positive result from the transfer is neither reported nor returned.
  if (!StepFailed(r, negativeOnly)) return 0;
  return ReportDataStep(name, "GetData", failBase, done, r);
}

// The counterpart of ReadPhase for data going out; the same rules hold for failBase and
// negativeOnly.
uint32_t CExtUnitBase::WritePhase(const uint8_t* buf, uint32_t len, const char* name,
                                  const uint32_t* failBase, VcmdProgress progress, void* user,
                                  bool negativeOnly) {
  uint32_t done = 0;
  const uint32_t r = SetData(buf, len, &done, progress, user);
  if (!StepFailed(r, negativeOnly)) return 0;
  return ReportDataStep(name, "SetData", failBase, done, r);
}

// Reads a full block into m_scratch and hands over its first keep bytes. keep must not exceed the
// data control size; buf is left untouched on failure.
uint32_t CExtUnitBase::ReadOneBlock(uint8_t* buf, uint32_t keep, const char* name) {
  std::memset(m_scratch, 0, m_dataControlSize);
  const uint32_t r = GetData(m_scratch);
  if (BlockFailed(r)) {
    ReportCmdError((std::string(name) + " GetData").c_str(), r);
    return r;
  }
  std::memcpy(buf, m_scratch, keep);
  return 0;
}

// The bytes behind len go out as zeros. There is no length check here, so the caller has to make
// sure that len fits into one block.
uint32_t CExtUnitBase::WriteOneBlock(const uint8_t* data, uint32_t len, const char* name) {
  std::memset(m_scratch, 0, m_dataControlSize);
  std::memcpy(m_scratch, data, len);
  const uint32_t r = SetData(m_scratch);
  if (BlockFailed(r)) {
    ReportCmdError((std::string(name) + " SetData").c_str(), r);
    return r;
  }
  return 0;
}

// A read of any length: leading pieces run through the operation itself, and the rest is one
// command with its data phase. Each piece takes the lock again while the outer call still holds
// it, so the lock must admit its holder a second time.
template <typename Piece>
uint32_t CExtUnitBase::RangeRead(Piece piece, const CVcmdTemplate& def, Fields fields,
                                 const char* name, uint32_t addr, uint32_t len, uint8_t* buf,
                                 VcmdProgress progress, void* user) {
  CSyncOperate sync(m_lock, LockName(name).c_str());
  if (!sync.Proceed()) return kVcmdLockFailed;
  if (uint32_t r = SplitRange(addr, len, buf, piece)) return r;
  // An empty range succeeds without a command, and before the null check, so a null buffer is
  // allowed with it.
  if (len == 0) return 0;
  if (buf == nullptr) return kVcmdInvalidArg;
  // By now addr and len describe only the rest, and len is below 0x10000, so the cast loses
  // nothing.
  if (uint32_t r = SendCmd(def, fields, static_cast<uint16_t>(addr), static_cast<uint16_t>(len),
                           static_cast<uint16_t>(addr >> 16), name)) {
    return r;
  }
  // addr has moved with the split, so a failure is reported at its place in the whole range and
  // not relative to the last piece.
  return ReadPhase(buf, len, name, &addr, progress, user);
}

// The write side of RangeRead with the same order of steps. It takes two names because the command
// step may be reported under another name than the lock and the data step, as NorFlash_Write does.
template <typename Piece>
uint32_t CExtUnitBase::RangeWrite(Piece piece, const CVcmdTemplate& def, Fields fields,
                                  const char* cmdName, const char* name, uint32_t addr,
                                  uint32_t len, const uint8_t* buf, VcmdProgress progress,
                                  void* user) {
  CSyncOperate sync(m_lock, LockName(name).c_str());
  if (!sync.Proceed()) return kVcmdLockFailed;
  if (uint32_t r = SplitRange(addr, len, buf, piece)) return r;
  if (len == 0) return 0;
  if (buf == nullptr) return kVcmdInvalidArg;
  if (uint32_t r = SendCmd(def, fields, static_cast<uint16_t>(addr), static_cast<uint16_t>(len),
                           static_cast<uint16_t>(addr >> 16), cmdName)) {
    return r;
  }
  return WritePhase(buf, len, name, &addr, progress, user);
}

// Wraps a member operation as the piece function. A piece has 0x8000 bytes, below the split limit,
// so the operation re-enters once per piece and does not split again.
uint32_t CExtUnitBase::RangeRead(RangeReadOp self, const CVcmdTemplate& def, Fields fields,
                                 const char* name, uint32_t addr, uint32_t len, uint8_t* buf,
                                 VcmdProgress progress, void* user) {
  return RangeRead(
      [&](uint32_t a, uint8_t* b) { return (this->*self)(a, kSplitPiece, b, progress, user); }, def,
      fields, name, addr, len, buf, progress, user);
}

// Same wrapping for writes; progress and user are handed to each piece, so the callback also hears
// of the split part.
uint32_t CExtUnitBase::RangeWrite(RangeWriteOp self, const CVcmdTemplate& def, Fields fields,
                                  const char* cmdName, const char* name, uint32_t addr,
                                  uint32_t len, const uint8_t* buf, VcmdProgress progress,
                                  void* user) {
  return RangeWrite(
      [&](uint32_t a, const uint8_t* b) {
        return (this->*self)(a, kSplitPiece, b, progress, user);
      },
      def, fields, cmdName, name, addr, len, buf, progress, user);
}

// For commands without a data phase: the lock is held for the command alone, and success means
// that the command was accepted.
uint32_t CExtUnitBase::PlainCmd(const CVcmdTemplate& def, const char* name, Fields fields,
                                uint16_t addr) {
  CSyncOperate sync(m_lock, LockName(name).c_str());
  if (!sync.Proceed()) return kVcmdLockFailed;
  return SendCmd(def, fields, addr, 0, 0, name);
}

// Command, then len bytes in over as many blocks as needed, both under one lock. Unlike a range
// read it does not split, and a length of 0 still sends the command.
uint32_t CExtUnitBase::FeatureIn(const CVcmdTemplate& def, const char* name, uint8_t* buf,
                                 uint32_t len, Fields fields, uint16_t addr, bool negativeOnly) {
  CSyncOperate sync(m_lock, LockName(name).c_str());
  if (!sync.Proceed()) return kVcmdLockFailed;
  // A longer transfer would be cut to 16 bits both in the command and in MoveBlocks, so it is
  // refused before anything is sent.
  if (len > 0xFFFF || (buf == nullptr && len != 0)) return kVcmdInvalidArg;
  if (uint32_t r = SendCmd(def, fields, addr, static_cast<uint16_t>(len), 0, name, negativeOnly)) {
    return r;
  }
  return ReadPhase(buf, len, name, nullptr, nullptr, nullptr, negativeOnly);
}

// The same exchange with the data going out. The arguments are checked before the command, so the
// camera is not left waiting for data that cannot come.
uint32_t CExtUnitBase::FeatureOut(const CVcmdTemplate& def, const char* name, const uint8_t* data,
                                  uint32_t len, Fields fields, uint16_t addr, bool negativeOnly) {
  CSyncOperate sync(m_lock, LockName(name).c_str());
  if (!sync.Proceed()) return kVcmdLockFailed;
  if (len > 0xFFFF || (data == nullptr && len != 0)) return kVcmdInvalidArg;
  if (uint32_t r = SendCmd(def, fields, addr, static_cast<uint16_t>(len), 0, name, negativeOnly)) {
    return r;
  }
  return WritePhase(data, len, name, nullptr, nullptr, nullptr, negativeOnly);
}

// For answers that fit into one data block. The block is read in full and only len bytes reach
// buf.
uint32_t CExtUnitBase::OneBlockIn(const CVcmdTemplate& def, const char* name, uint16_t addr,
                                  uint32_t len, uint8_t* buf, Fields fields) {
  CSyncOperate sync(m_lock, LockName(name).c_str());
  if (!sync.Proceed()) return kVcmdLockFailed;
  // One block holds the answer: more than a block cannot be asked for this way.
  if (len > m_dataControlSize || (buf == nullptr && len != 0)) return kVcmdInvalidArg;
  if (uint32_t r = SendCmd(def, fields, addr, static_cast<uint16_t>(len), 0, name)) return r;
  return ReadOneBlock(buf, len, name);
}

uint32_t CExtUnitBase::OneBlockOut(const CVcmdTemplate& def, const char* name, uint16_t addr,
                                   uint32_t len, const uint8_t* data, Fields fields) {
  CSyncOperate sync(m_lock, LockName(name).c_str());
  if (!sync.Proceed()) return kVcmdLockFailed;
  // WriteOneBlock copies len bytes into m_scratch unchecked; this test is what keeps the copy
  // within one block.
  if (len > m_dataControlSize || (data == nullptr && len != 0)) return kVcmdInvalidArg;
  if (uint32_t r = SendCmd(def, fields, addr, static_cast<uint16_t>(len), 0, name)) return r;
  return WriteOneBlock(data, len, name);
}

// ---- device operations ----

uint32_t CExtUnitBase::GetDevStatus(uint32_t first, uint8_t* buf, uint32_t len) {
  // Reads the status record in units of 8 bytes, one command for each, where first counts units
  // and not bytes. A length of 20 from unit 0 sends units 0, 1 and 2 and keeps 8, 8 and 4 bytes.
  CSyncOperate sync(m_lock, "CExtUnitBase::GetDevStatus");
  if (!sync.Proceed()) return kVcmdLockFailed;
  if (buf == nullptr && len != 0) return kVcmdInvalidArg;
  const uint32_t blocks = len / 8;
  for (uint32_t k = 0; k <= blocks; ++k) {
    const uint32_t keep = k < blocks ? 8 : len % 8;
    // The loop runs one step past the whole units for a remainder; with a length such as 32 there
    // is none, and this ends it before a fifth command.
    if (keep == 0) break;
    if (uint32_t r = SendCmd(kGetDevStatus, Fields::kAddrLen, static_cast<uint16_t>(first + k), 8,
                             0, "GetDevStatus")) {
      return r;
    }
    // Units already read stay in buf when a later one fails.
    if (uint32_t r = ReadOneBlock(buf + k * 8, keep, "GetDevStatus")) return r;
  }
  return 0;
}

// Returns 1 when the camera answers with the expected text and 0 for everything else, a lock
// failure included. That is the reverse of the other operations, where 0 means success.
uint32_t CExtUnitBase::DevQualify() {
  CSyncOperate sync(m_lock, "CExtUnitBase::DevQualify");
  if (!sync.Proceed()) return 0;
  if (SendCmd(kDevQualify, Fields::kNone, 0, 0, 0, "DevQualify")) return 0;
  uint8_t answer[8];
  if (ReadOneBlock(answer, 8, "DevQualify")) return 0;
  if (std::memcmp(answer, kQualificationText.data(), kQualificationText.size()) == 0) return 1;
  DebugTrace("Not korvane device");
  return 0;
}

// Returns 0 when the text is found and 1 otherwise, also when the status could not be read. The
// result is kept in m_mipiIo, which is cleared first so that a failed read does not leave an old
// answer.
uint32_t CExtUnitBase::IsMipiIoMode() {
  m_mipiIo = 0;
  uint8_t record[32];
  if (GetDevStatus(0, record, sizeof record) != 0) return 1;
  // Offset 24 is unit 3 of the status record. The zero byte takes part in the comparison, so a
  // longer text with the same start does not match.
  if (std::memcmp(record + 24, kMipiIoText, sizeof kMipiIoText) != 0) return 1;
  m_mipiIo = 1;
  return 0;
}

uint32_t CExtUnitBase::ResetToUpdateFW(uint16_t value) {
  // The value travels in the address field; the reset commands have no data phase.
  return PlainCmd(kResetToUpdateFW, "ResetToUpdateFW", Fields::kAddr, value);
}

uint32_t CExtUnitBase::ResetToNewCode(uint16_t value) {
  return PlainCmd(kResetToNewCode, "ResetToNewCode", Fields::kAddr, value);
}

uint32_t CExtUnitBase::ResetToRom() { return PlainCmd(kResetToRom, "ResetToRom"); }

uint32_t CExtUnitBase::LoadIQPatch() { return PlainCmd(kLoadIQPatch, "LoadIQPatch"); }

// ---- memory ranges ----

uint32_t CExtUnitBase::ReadIMem(uint32_t addr, uint32_t len, uint8_t* buf, VcmdProgress progress,
                                void* user) {
  // The pointer is to this same method, so RangeRead can send the leading pieces of a long range
  // back through it. The overload is picked by the pointer's type.
  return RangeRead(&CExtUnitBase::ReadIMem, kReadIMem, Fields::kAddrLen, "ReadIMem", addr, len, buf,
                   progress, user);
}

uint32_t CExtUnitBase::ReadMem(uint32_t addr, uint32_t len, uint8_t* buf, VcmdProgress progress,
                               void* user) {
  return RangeRead(&CExtUnitBase::ReadMem, kReadMem, Fields::kAddrLen, "ReadMem", addr, len, buf,
                   progress, user);
}

uint32_t CExtUnitBase::WriteMem(uint32_t addr, uint32_t len, const uint8_t* buf,
                                VcmdProgress progress, void* user) {
  // The command and the data step are reported under one name here, hence the same text twice.
  return RangeWrite(&CExtUnitBase::WriteMem, kWriteMem, Fields::kAddrLen, "WriteMem", "WriteMem",
                    addr, len, buf, progress, user);
}

uint32_t CExtUnitBase::ReadCode(uint32_t addr, uint32_t len, uint8_t* buf, VcmdProgress progress,
                                void* user) {
  return RangeRead(&CExtUnitBase::ReadCode, kReadCode, Fields::kAddrLen, "ReadCode", addr, len, buf,
                   progress, user);
}

// One command and one data block a byte, the block starting cleared; block(i) moves byte i.
template <typename Block>
uint32_t CExtUnitBase::ByteByByte(const CVcmdTemplate& def, const char* name, const char* step,
                                  uint32_t addr, uint32_t len, Block block) {
  // Takes a command for each byte, so it is slow for long ranges. It does not lock; ReadPhy and
  // WritePhy hold the lock around the whole loop.
  for (uint32_t i = 0; i < len; ++i) {
    if (uint32_t r = SendCmd(def, Fields::kAddr, static_cast<uint16_t>(addr + i), 0, 0, name)) {
      return r;
    }
    // Cleared for each byte, so the write side sends one value followed by zeros and nothing of
    // the block before.
    std::memset(m_scratch, 0, m_dataControlSize);
    const uint32_t r = block(i);
    // i is the number of bytes done, so the report names the address of the byte that failed.
    if (BlockFailed(r)) return ReportDataStep(name, step, &addr, i, r);
  }
  return 0;
}

// Has its own split call because the data phase differs from a range read: each byte is a separate
// exchange, and there is no progress callback.
uint32_t CExtUnitBase::ReadPhy(uint32_t addr, uint32_t len, uint8_t* buf) {
  CSyncOperate sync(m_lock, "CExtUnitBase::ReadPhy");
  if (!sync.Proceed()) return kVcmdLockFailed;
  if (uint32_t r = SplitRange(addr, len, buf,
                              [&](uint32_t a, uint8_t* b) { return ReadPhy(a, kSplitPiece, b); })) {
    return r;
  }
  // Long ranges with a null buffer were already refused by the first piece; this catches the short
  // ones. An empty range falls through, and the loop sends nothing.
  if (len != 0 && buf == nullptr) return kVcmdInvalidArg;
  return ByteByByte(kReadPhy, "ReadPhy", "GetData", addr, len, [&](uint32_t i) {
    const uint32_t r = GetData(m_scratch);
    // The camera's block carries the value in its first byte; the rest is dropped.
    if (!BlockFailed(r)) buf[i] = m_scratch[0];
    return r;
  });
}

uint32_t CExtUnitBase::WritePhy(uint32_t addr, uint32_t len, const uint8_t* buf) {
  CSyncOperate sync(m_lock, "CExtUnitBase::WritePhy");
  if (!sync.Proceed()) return kVcmdLockFailed;
  // The lambda has the const pointer type that SplitRange deduces from buf, and calls this method
  // again for each leading piece.
  if (uint32_t r = SplitRange(addr, len, buf, [&](uint32_t a, const uint8_t* b) {
        return WritePhy(a, kSplitPiece, b);
      })) {
    return r;
  }
  if (len != 0 && buf == nullptr) return kVcmdInvalidArg;
  return ByteByByte(kWritePhy, "WritePhy", "SetData", addr, len, [&](uint32_t i) {
    m_scratch[0] = buf[i];
    return SetData(m_scratch);
  });
}

// ---- NOR and SPI flash ----

uint32_t CExtUnitBase::NorFlash_Erase() {
  // PlainCmd takes a single name for lock and report; here they differ, so the steps are written
  // out.
  CSyncOperate sync(m_lock, "CExtUnitBase::NorFlash_Erase");
  if (!sync.Proceed()) return kVcmdLockFailed;
  return SendCmd(kNorFlashErase, Fields::kNone, 0, 0, 0, "EraseFlash");
}

uint32_t CExtUnitBase::NorFlash_Read(uint32_t addr, uint32_t len, uint8_t* buf,
                                     VcmdProgress progress, void* user) {
  return RangeRead(&CExtUnitBase::NorFlash_Read, kNorFlashRead, Fields::kAddrLen, "NorFlash_Read",
                   addr, len, buf, progress, user);
}

uint32_t CExtUnitBase::NorFlash_Write(uint32_t addr, uint32_t len, const uint8_t* buf,
                                      VcmdProgress progress, void* user) {
  // A failed command is traced as WriteFlash, a failed data step as NorFlash_Write.
  return RangeWrite(&CExtUnitBase::NorFlash_Write, kNorFlashWrite, Fields::kAddrLen, "WriteFlash",
                    "NorFlash_Write", addr, len, buf, progress, user);
}

uint32_t CExtUnitBase::NorFlash_WriteTag() {
  return PlainCmd(kNorFlashWriteTag, "NorFlash_WriteTag");
}

uint32_t CExtUnitBase::SPI_SF_ReadID(uint8_t* id8) {
  // With no fields chosen the template length of 8 goes out, equal to the 8 bytes copied into id8.
  return OneBlockIn(kSPI_SF_ReadID, "SPI_SF_ReadID", 0, 8, id8, Fields::kNone);
}

uint32_t CExtUnitBase::SPI_SF_Read(uint32_t addr, uint32_t len, uint8_t* buf, uint8_t readMode,
                                   VcmdProgress progress, void* user) {
  // readMode has no place in the signature that the member-pointer version calls, so a lambda
  // carries it to the split pieces.
  return RangeRead(
      [&](uint32_t a, uint8_t* b) {
        return SPI_SF_Read(a, kSplitPiece, b, readMode, progress, user);
      },
      kSPI_SF_Read, Fields::kAll, "SPI_SF_Read", addr, len, buf, progress, user);
}

uint32_t CExtUnitBase::SPI_SF_Write(uint32_t addr, uint32_t len, const uint8_t* buf,
                                    VcmdProgress progress, void* user) {
  // All fields are sent, so flash beyond 64 KB can be reached: address 0x12345 goes out as 0x2345
  // and, in the last field, 0x0001.
  return RangeWrite(&CExtUnitBase::SPI_SF_Write, kSPI_SF_Write, Fields::kAll, "SPI_SF_Write",
                    "SPI_SF_Write", addr, len, buf, progress, user);
}

uint32_t CExtUnitBase::SPI_SF_ReadSr(uint8_t* sr) {
  return OneBlockIn(kSPI_SF_ReadSr, "SPI_SF_ReadSr", 0, 1, sr, Fields::kNone);
}

uint32_t CExtUnitBase::SPI_SF_WriteSr(uint8_t value) {
  // The address of the parameter is enough, since the transfer is finished before the method
  // returns.
  return OneBlockOut(kSPI_SF_WriteSr, "SPI_SF_WriteSr", 0, 1, &value, Fields::kNone);
}

// The argument is accepted and ignored; the command covers the chip without address or size.
uint32_t CExtUnitBase::SPI_SF_EraseChip(uint32_t) {
  return PlainCmd(kSPI_SF_EraseChip, "SPI_SF_EraseChip");
}

uint32_t CExtUnitBase::SPI_SF_EraseSector(uint32_t addr, uint32_t sectorSize) {
  // Refused before the lock is taken. With a sector size of 0x1000, address 0x2000 passes and
  // 0x2800 does not. The size serves only this check and is not sent.
  if (sectorSize == 0 || addr % sectorSize != 0) return kVcmdInvalidArg;
  CSyncOperate sync(m_lock, "CExtUnitBase::SPI_SF_EraseSector");
  if (!sync.Proceed()) return kVcmdLockFailed;
  return SendCmd(kSPI_SF_EraseSector, Fields::kAll, static_cast<uint16_t>(addr), 0,
                 static_cast<uint16_t>(addr >> 16), "SPI_SF_EraseSector");
}

uint32_t CExtUnitBase::SPI_SF_WriteTag() { return PlainCmd(kSPI_SF_WriteTag, "SPI_SF_WriteTag"); }

// ---- I2C EEPROM ----

uint32_t CExtUnitBase::EepErase(const char* eraseName, const CVcmdTemplate& def, const char* name,
                                uint32_t size) {
  // Erases by writing 0xFF over the whole size with the ordinary write command. The lock is held
  // from the first piece to the last; a failure in between leaves the pieces before it already
  // blank.
  CSyncOperate sync(m_lock, LockName(eraseName).c_str());
  if (!sync.Proceed()) return kVcmdLockFailed;
  std::vector<uint8_t> blank(size, 0xFF);
  const uint8_t* data = blank.data();
  uint32_t offset = 0;
  for (;;) {
    // Same limits as SplitRange: a size of 0x10000 goes out as two pieces of 0x8000. A size below
    // the limit, 0 included, takes one pass.
    const uint32_t piece = size >= kSplitAt ? kSplitPiece : size;
    if (uint32_t r = SendCmd(def, Fields::kAll, static_cast<uint16_t>(offset),
                             static_cast<uint16_t>(piece), 0, name)) {
      return r;
    }
    if (uint32_t r = WritePhase(data + offset, piece, name, &offset, nullptr, nullptr)) return r;
    // size shrinks with each pass, so the piece that equals it is the last.
    if (piece == size) return 0;
    offset += piece;
    size -= piece;
  }
}

uint32_t CExtUnitBase::I2C_EEP8_Erase(uint32_t size) {
  // Passes the write template and the write name, so a failure is traced as a write while the lock
  // carries the erase name.
  return EepErase("I2C_EEP8_Erase", kI2C_EEP8_Write, "I2C_EEP8_Write", size);
}

uint32_t CExtUnitBase::I2C_EEP8_Read(uint32_t addr, uint32_t len, uint8_t* buf,
                                     VcmdProgress progress, void* user) {
  return RangeRead(&CExtUnitBase::I2C_EEP8_Read, kI2C_EEP8_Read, Fields::kAll, "I2C_EEP8_Read",
                   addr, len, buf, progress, user);
}

uint32_t CExtUnitBase::I2C_EEP8_Write(uint32_t addr, uint32_t len, const uint8_t* buf,
                                      VcmdProgress progress, void* user) {
  return RangeWrite(&CExtUnitBase::I2C_EEP8_Write, kI2C_EEP8_Write, Fields::kAll, "I2C_EEP8_Write",
                    "I2C_EEP8_Write", addr, len, buf, progress, user);
}

uint32_t CExtUnitBase::I2C_EEP8_WriteTag() {
  // A single byte at address 1, sent through the normal write path with its locking and reporting.
  const uint8_t tag = kEepromTag;
  return I2C_EEP8_Write(1, 1, &tag, nullptr, nullptr);
}

uint32_t CExtUnitBase::I2C_EEP16_Erase(uint32_t size) {
  return EepErase("I2C_EEP16_Erase", kI2C_EEP16_Write, "I2C_EEP16_Write", size);
}

uint32_t CExtUnitBase::I2C_EEP16_Read(uint32_t addr, uint32_t len, uint8_t* buf,
                                      VcmdProgress progress, void* user) {
  return RangeRead(&CExtUnitBase::I2C_EEP16_Read, kI2C_EEP16_Read, Fields::kAll, "I2C_EEP16_Read",
                   addr, len, buf, progress, user);
}

uint32_t CExtUnitBase::I2C_EEP16_Write(uint32_t addr, uint32_t len, const uint8_t* buf,
                                       VcmdProgress progress, void* user) {
  return RangeWrite(&CExtUnitBase::I2C_EEP16_Write, kI2C_EEP16_Write, Fields::kAll,
                    "I2C_EEP16_Write", "I2C_EEP16_Write", addr, len, buf, progress, user);
}

uint32_t CExtUnitBase::I2C_EEP16_WriteTag() {
  // Same tag and address as for the 8-bit variant; only the write command differs.
  const uint8_t tag = kEepromTag;
  return I2C_EEP16_Write(1, 1, &tag, nullptr, nullptr);
}

// ---- sensor I2C ----

uint32_t CExtUnitBase::I2CRead(uint8_t slave, uint32_t len, uint8_t* buf) {
  // The slave address takes the place of the memory address in the command. The answer has to fit
  // into one data block, or the call is refused.
  return OneBlockIn(kI2CSlaveRead, "I2CRead", slave, len, buf, Fields::kAddrLen);
}

// The register overload, told apart from the slave one by its argument types. Two bytes are always
// requested; widthFlag only decides what is kept.
uint32_t CExtUnitBase::I2CRead(int widthFlag, uint32_t reg, uint16_t* value) {
  CSyncOperate sync(m_lock, "CExtUnitBase::I2CRead");
  if (!sync.Proceed()) return kVcmdLockFailed;
  if (value == nullptr) return kVcmdInvalidArg;
  if (uint32_t r = SendCmd(kI2CRegRead, Fields::kAll, static_cast<uint16_t>(reg), 2,
                           static_cast<uint16_t>(reg >> 16), "I2CRead")) {
    return r;
  }
  // Read into a local pair, so *value changes only on success. The bytes 34 12 give 0x1234, or
  // 0x34 when widthFlag is 1.
  uint8_t two[2] = {};
  if (uint32_t r = ReadPhase(two, 2, "I2CRead", nullptr, nullptr, nullptr)) return r;
  *value = static_cast<uint16_t>(two[0] | (widthFlag == 1 ? 0 : two[1] << 8));
  return 0;
}

uint32_t CExtUnitBase::I2CWrite(uint8_t slave, uint32_t len, const uint8_t* data) {
  return OneBlockOut(kI2CSlaveWrite, "I2CWrite", slave, len, data, Fields::kAddrLen);
}

uint32_t CExtUnitBase::I2CWrite(int widthFlag, uint32_t reg, uint16_t value) {
  CSyncOperate sync(m_lock, "CExtUnitBase::I2CWrite");
  if (!sync.Proceed()) return kVcmdLockFailed;
  // For 8-bit registers the upper byte is forced to 0, because two bytes go out in either case.
  if (widthFlag == 1) value &= 0xFF;
  const uint8_t two[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  if (uint32_t r = SendCmd(kI2CRegWrite, Fields::kAll, static_cast<uint16_t>(reg), 2,
                           static_cast<uint16_t>(reg >> 16), "I2CWrite")) {
    return r;
  }
  return WritePhase(two, 2, "I2CWrite", nullptr, nullptr, nullptr);
}

uint32_t CExtUnitBase::I2CGenRead(uint8_t slave, uint32_t len, uint8_t* buf) {
  // Unlike the slave read with the same opcode, this one may run over several data blocks, up to
  // 0xFFFF bytes.
  return FeatureIn(kI2CGenRead, "I2CGenRead", buf, len, Fields::kAddrLen, slave);
}

uint32_t CExtUnitBase::I2CGenWrite(uint8_t slave, uint32_t len, const uint8_t* data) {
  return FeatureOut(kI2CGenWrite, "I2CGenWrite", data, len, Fields::kAddrLen, slave);
}

uint32_t CExtUnitBase::I2CRandomRead(uint8_t slave, uint32_t len, uint8_t* buf) {
  // One block at most, like the slave read, but with its own opcode.
  return OneBlockIn(kI2CRandomRead, "I2CRandomRead", slave, len, buf, Fields::kAddrLen);
}

uint32_t CExtUnitBase::I2CRandomWrite(uint8_t slave, uint32_t len, const uint8_t* data) {
  return OneBlockOut(kI2CRandomWrite, "I2CRandomWrite", slave, len, data, Fields::kAddrLen);
}

uint32_t CExtUnitBase::I2CSuperRead(uint8_t slave, uint32_t len, uint8_t* buf) {
  // Goes through the multi-block path, so the length is not tied to the data control size.
  return FeatureIn(kI2CSuperRead, "I2CSuperRead", buf, len, Fields::kAddrLen, slave);
}

uint32_t CExtUnitBase::I2CSuperWrite(uint8_t slave, uint32_t len, const uint8_t* data) {
  return FeatureOut(kI2CSuperWrite, "I2CSuperWrite", data, len, Fields::kAddrLen, slave);
}

// Reads in pieces of 64 bytes, each with its own command; the register goes in the low address
// field and the slave in the high one.
uint32_t CExtUnitBase::I2CLongRead(uint8_t slave, uint16_t reg, uint32_t len, uint8_t* buf,
                                   VcmdProgress progress, void* user) {
  CSyncOperate sync(m_lock, "CExtUnitBase::I2CLongRead");
  if (!sync.Proceed()) return kVcmdLockFailed;
  if (buf == nullptr && len != 0) return kVcmdInvalidArg;
  // For 100 bytes at register 0x10, the nested call reads 64 at 0x10 and the code below reads 36
  // at 0x50. The nested call takes the lock again while it is held here.
  while (len > kI2CLongPiece) {
    if (uint32_t r = I2CLongRead(slave, reg, kI2CLongPiece, buf, progress, user)) return r;
    reg = static_cast<uint16_t>(reg + kI2CLongPiece);
    buf += kI2CLongPiece;
    len -= kI2CLongPiece;
  }
  if (uint32_t r = SendCmd(kI2CLongRead, Fields::kAll, reg, static_cast<uint16_t>(len), slave,
                           "I2CLongRead")) {
    return r;
  }
  // The piece is collected here first, so the caller's buffer receives it only when it arrived
  // complete.
  uint8_t piece[kI2CLongPiece] = {};
  uint32_t done = 0;
  if (uint32_t r = GetData(piece, len, &done)) {
    char text[64];
    std::snprintf(text, sizeof text, "I2CLongRead GetData 0x%x", reg + done);
    ReportCmdError(text, r);
    return r;
  }
  std::memcpy(buf, piece, len);
  // Called once for each piece, not for each data block; GetData above gets no callback, so bytes
  // are not counted twice.
  if (progress) progress(user, len);
  return 0;
}

// The third argument is ignored. Pieces are sent in a loop rather than by nested calls, because
// only this call knows whether more of them follow.
uint32_t CExtUnitBase::I2CLongWrite(uint8_t slave, uint16_t reg, uint32_t, uint32_t len,
                                    const uint8_t* data, VcmdProgress progress, void* user) {
  CSyncOperate sync(m_lock, "CExtUnitBase::I2CLongWrite");
  if (!sync.Proceed()) return kVcmdLockFailed;
  if (data == nullptr && len != 0) return kVcmdInvalidArg;
  // Bit 15 stays as given while further pieces follow and is cleared for the last piece;
  // a transfer of exactly one whole piece goes out with the register as given.
  const bool severalPieces = len > kI2CLongPiece;
  for (;;) {
    const bool last = len <= kI2CLongPiece;
    const uint32_t piece = last ? len : kI2CLongPiece;
    uint16_t pieceReg = reg;
    // For 100 bytes at 0x8010 the first command carries register 0x8010 with 64 bytes, the second
    // 0x8050 with bit 15 cleared, that is 0x0050, with 36 bytes. With 128 bytes the second piece
    // is full but still the last, and severalPieces makes it lose the bit.
    if (last && (severalPieces || len < kI2CLongPiece)) pieceReg &= ~kMorePiecesBit;
    if (uint32_t r = SendCmd(kI2CLongWrite, Fields::kAll, pieceReg, static_cast<uint16_t>(piece),
                             slave, "I2CLongWrite")) {
      return r;
    }
    uint32_t done = 0;
    if (uint32_t r = SetData(data, piece, &done)) {
      char text[64];
      // Names the register as it was sent plus the bytes already moved.
      std::snprintf(text, sizeof text, "I2CLongWrite SetData 0x%x", pieceReg + done);
      ReportCmdError(text, r);
      return r;
    }
    if (progress) progress(user, piece);
    // Leaving here, after the transfer, lets a length of 0 still send one command, with the bit
    // cleared.
    if (last) return 0;
    reg = static_cast<uint16_t>(reg + kI2CLongPiece);
    data += kI2CLongPiece;
    len -= kI2CLongPiece;
  }
}

// Only asks the camera; m_dataControlSize stays as it is until the caller has read back and stored
// the result. It takes no lock, so the caller has to hold it, as CExtUnit::ChangeDataControlSize
// does.
uint32_t CExtUnitBase::RequestDataControlSize(uint16_t size) {
  uint8_t cmd[8];
  FillTemplate(cmd, kChangeDataControlSize);
  Put16(cmd + 4, size);
  const uint32_t r = SetCmd(cmd);
  if (r != 0) ReportCmdError("ChangeDataControlSize SetCmd", r);
  return r;
}

// ---- OTP ----

uint32_t CExtUnitBase::OTP_Write(uint32_t addr, uint32_t len, uint16_t extra, const uint8_t* buf) {
  // Reset before anything else, so that a status found after the call comes from this write and
  // not from an earlier failure. A lock failure sets 255, a failed step the status that
  // ReportCmdError read; refused arguments leave 0.
  m_lastCmdStatus = 0;
  CSyncOperate sync(m_lock, "CExtUnitBase::OTP_Write");
  if (!sync.Proceed()) {
    m_lastCmdStatus = 255;
    return kVcmdLockFailed;
  }
  if (len > 0xFFFF || (buf == nullptr && len != 0)) return kVcmdInvalidArg;
  // extra uses the field that holds the upper address half elsewhere, so only the low 16 bits of
  // addr are sent.
  if (uint32_t r = SendCmd(kOTP_Write, Fields::kAll, static_cast<uint16_t>(addr),
                           static_cast<uint16_t>(len), extra, "OTP_Write")) {
    return r;
  }
  return WritePhase(buf, len, "OTP_Write", nullptr, nullptr, nullptr);
}

uint32_t CExtUnitBase::OTP_Read(uint32_t addr, uint32_t len, uint8_t* buf) {
  return FeatureIn(kOTP_Read, "OTP_Read", buf, len, Fields::kAddrLen, static_cast<uint16_t>(addr));
}

uint32_t CExtUnitBase::OTP_BlankCheck(uint32_t addr, uint32_t len, uint8_t* buf) {
  return FeatureIn(kOTP_BlankCheck, "OTP_BlankCheck", buf, len, Fields::kAddrLen,
                   static_cast<uint16_t>(addr));
}

uint32_t CExtUnitBase::OTP_AllBlankCheck(uint32_t addr, uint32_t len, uint8_t* buf) {
  CSyncOperate sync(m_lock, "CExtUnitBase::OTP_AllBlankCheck");
  if (!sync.Proceed()) return kVcmdLockFailed;
  if (len > 0xFFFF || (buf == nullptr && len != 0)) return kVcmdInvalidArg;
  // The length field is fixed at 8 and the caller's len goes into the last field, which is why
  // FeatureIn does not fit here. The data phase still reads len bytes.
  if (uint32_t r = SendCmd(kOTP_AllBlankCheck, Fields::kAll, static_cast<uint16_t>(addr), 8,
                           static_cast<uint16_t>(len), "OTP_AllBlankCheck")) {
    return r;
  }
  return ReadPhase(buf, len, "OTP_AllBlankCheck", nullptr, nullptr, nullptr);
}

uint32_t CExtUnitBase::OTP_ReadProgramFailAdr(uint32_t len, uint8_t* buf) {
  return FeatureIn(kOTP_ReadProgramFailAdr, "OTP_ReadProgramFailAdr", buf, len);
}

uint32_t CExtUnitBase::OTPTestDec(uint32_t addr, uint32_t len, uint8_t* buf) {
  // The last argument sets negativeOnly: positive results count as success and come back as 0.
  return FeatureIn(kOTPTestDec, "OTPTestDec", buf, len, Fields::kAddrLen,
                   static_cast<uint16_t>(addr), true);
}

uint32_t CExtUnitBase::OTPWriteTest(uint32_t addr, uint16_t extra, uint32_t len,
                                    const uint8_t* buf) {
  CSyncOperate sync(m_lock, "CExtUnitBase::OTPWriteTest");
  if (!sync.Proceed()) return kVcmdLockFailed;
  if (len > 0xFFFF || (buf == nullptr && len != 0)) return kVcmdInvalidArg;
  // negativeOnly is given to the command and again to the data phase; both need it for the same
  // result to be treated alike in either step.
  if (uint32_t r = SendCmd(kOTPWriteTest, Fields::kAll, static_cast<uint16_t>(addr),
                           static_cast<uint16_t>(len), extra, "OTPWriteTest", true)) {
    return r;
  }
  return WritePhase(buf, len, "OTPWriteTest", nullptr, nullptr, nullptr, true);
}

// ---- camera features: the command, then the template length in, or out ----

#define LC_FEATURE_GET(Op, Buf) \
  uint32_t CExtUnitBase::Op(uint8_t* Buf) { return FeatureIn(k##Op, #Op, Buf, k##Op.length); }
// Sends the address of a one-byte parameter, so it suits only templates of length 1; a longer one
// would read past the parameter. Each macro pastes Op into the template name and the trace text,
// so method and template must share their name.
#define LC_FEATURE_SET_BYTE(Op) \
  uint32_t CExtUnitBase::Op(uint8_t value) { return FeatureOut(k##Op, #Op, &value, k##Op.length); }
// The caller's buffer must hold the template length, for example 4 bytes for SetTouch2APos; no
// length is passed that could be checked.
#define LC_FEATURE_SET_DATA(Op, Data)                  \
  uint32_t CExtUnitBase::Op(const uint8_t* Data) {     \
    return FeatureOut(k##Op, #Op, Data, k##Op.length); \
  }

// Each line defines one public method. The buffers of the reading ones must have room for the
// template length, such as 5 bytes for GetIRResolution.
LC_FEATURE_GET(GetSensorImgDir, value)
LC_FEATURE_SET_BYTE(SetSensorImgDir)
LC_FEATURE_GET(GetSensorEffect, value)
LC_FEATURE_SET_BYTE(SetSensorEffect)
LC_FEATURE_GET(GetSensorFormat, format)
LC_FEATURE_SET_BYTE(SetAEMotionDetectSensitivity)
LC_FEATURE_GET(GetAEMotionDetectSensitivity, value)
LC_FEATURE_GET(GetAEMotinoDetectResult, result4)
LC_FEATURE_GET(GetCircumStatus, value)
LC_FEATURE_GET(ReadOSDCFGString, text8)
LC_FEATURE_SET_DATA(WriteOSDCFGString, text8)
LC_FEATURE_SET_BYTE(SetCircumCtrl)
LC_FEATURE_SET_DATA(SetMTDSensitivity, data3)
LC_FEATURE_GET(GetMTDSensitivity, data3)
LC_FEATURE_SET_BYTE(SetPowerMipi)
LC_FEATURE_GET(Wicket_MJPG_Q_GET, value)
LC_FEATURE_SET_BYTE(Wicket_MJPG_Q_SET)
LC_FEATURE_SET_DATA(Wicket_Crop_Start_Set, data4)
LC_FEATURE_GET(Wicket_Crop_Start_Get, data4)
LC_FEATURE_GET(GetIRMode, data2)
LC_FEATURE_GET(GetIRResolution, data5)
LC_FEATURE_GET(IsSupportUVTag, data6)
LC_FEATURE_SET_BYTE(Wicket_Camera_Switch)
LC_FEATURE_SET_BYTE(Wicket_Denoise_Set)
LC_FEATURE_SET_BYTE(BpsThresholdSet)
LC_FEATURE_GET(BpsThresholdGet, value)
LC_FEATURE_SET_DATA(MeRangeSet, data2)
LC_FEATURE_GET(MeRangeGet, data2)
LC_FEATURE_GET(AudioHWVersionGet, value)
LC_FEATURE_GET(GetTouch2AStatus, value)
LC_FEATURE_SET_DATA(SetTouch2APos, data4)
LC_FEATURE_GET(GetTouch2ASize, data2)
LC_FEATURE_SET_BYTE(SetGOPVal)
LC_FEATURE_GET(GetGOPVal, value)
LC_FEATURE_SET_BYTE(SetJpegQTableScale)
LC_FEATURE_GET(GetJpegQTableScale, value)
LC_FEATURE_SET_BYTE(SetH264VSCMDRate)
LC_FEATURE_GET(GetH264VSCMDRate, value)
LC_FEATURE_SET_BYTE(SetH264MaxQP)
LC_FEATURE_GET(GetH264MaxQP, value)
LC_FEATURE_SET_DATA(SetH264BitRate, data4)
LC_FEATURE_GET(GetH264BitRate, data4)
LC_FEATURE_SET_BYTE(SetPThresHoldCoeff)
LC_FEATURE_GET(GetPThresHoldCoeff, value)
LC_FEATURE_SET_DATA(SetBackGroundMTD, data3)
LC_FEATURE_SET_DATA(SetMode, data2)
LC_FEATURE_GET(GetMode, data2)
LC_FEATURE_SET_BYTE(SNRSelSet)
LC_FEATURE_GET(FT2MIPISkewCheck, data8)
LC_FEATURE_SET_BYTE(SetDMICI2SMode)
LC_FEATURE_GET(GetDMICI2SMode, value)

#undef LC_FEATURE_GET
#undef LC_FEATURE_SET_BYTE
#undef LC_FEATURE_SET_DATA

uint32_t CExtUnitBase::StopBackGroundMTD() {
  return PlainCmd(kStopBackGroundMTD, "StopBackGroundMTD");
}

uint32_t CExtUnitBase::SetOSDSRAM(uint32_t len, const uint8_t* data) {
  // The caller's length replaces the template's 8, both in the command and in the data phase; the
  // address field is 0.
  return FeatureOut(kSetOSDSRAM, "SetOSDSRAM", data, len, Fields::kAddrLen, 0);
}

uint32_t CExtUnitBase::SetOSDTIME(uint32_t len, const uint8_t* data) {
  return FeatureOut(kSetOSDTIME, "SetOSDTIME", data, len, Fields::kAddrLen, 0);
}

uint32_t CExtUnitBase::SetSrcSwap(uint8_t selector, uint8_t value) {
  // The selector goes in the address field, and the template length of 1 stays in the block.
  // negativeOnly lets positive results pass as success.
  return FeatureOut(kSetSrcSwap, "SetSrcSwap", &value, kSetSrcSwap.length, Fields::kAddr, selector,
                    true);
}

uint32_t CExtUnitBase::GetSrsSwap(uint8_t selector, uint8_t* value) {
  // Follows the same rule as the setter, so 0 may also stand for a positive transfer result.
  return FeatureIn(kGetSrsSwap, "GetSrsSwap", value, kGetSrsSwap.length, Fields::kAddr, selector,
                   true);
}

uint32_t CExtUnitBase::VD3AVersionGet(uint8_t selector, uint8_t* version3) {
  // Needs room for 3 bytes. Unlike the swap calls, each nonzero result is a failure here.
  return FeatureIn(kVD3AVersionGet, "VD3AVersionGet", version3, kVD3AVersionGet.length,
                   Fields::kAddr, selector);
}

uint32_t CExtUnitBase::MDIORead(uint16_t reg, uint32_t len, uint8_t* buf) {
  // The register number takes the address field, and len replaces the template's 8 bytes.
  return FeatureIn(kMDIORead, "MDIORead", buf, len, Fields::kAddrLen, reg);
}

uint32_t CExtUnitBase::MDIOWrite(uint16_t reg, uint32_t len, const uint8_t* buf) {
  return FeatureOut(kMDIOWrite, "MDIOWrite", buf, len, Fields::kAddrLen, reg);
}

uint32_t CExtUnitBase::MDIORead2(uint16_t reg, uint32_t len, uint8_t* buf) {
  // Differs from MDIORead only in the opcode and the name in the trace.
  return FeatureIn(kMDIORead2, "MDIORead2", buf, len, Fields::kAddrLen, reg);
}

uint32_t CExtUnitBase::MDIOWrite2(uint16_t reg, uint32_t len, const uint8_t* buf) {
  return FeatureOut(kMDIOWrite2, "MDIOWrite2", buf, len, Fields::kAddrLen, reg);
}
