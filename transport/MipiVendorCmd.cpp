/*
 * Runs commands on a MIPI bridge over whichever I2C carrier the camera offers. The command methods
 * pack their bytes and call Exchange, which waits for the bridge to be idle, writes the command,
 * waits again, checks the error bit and only then reads the result. Exchange, GetIdle and
 * CheckCmdStatus do their transfers through the virtual I2CLongRead and I2CLongWrite, which
 * forward to the object returned by Carrier. The carriers are built once in the constructor, and a
 * failed step ends the command without a retry.
 */
#include "transport/MipiVendorCmd.h"

#include <cstring>
#include <vector>

#include "base/Trace.h"
#include "platform/Clock.h"
#include "transport/BridgeWait.h"
#include "transport/CamDevRecord.h"
#include "transport/ExtUnit.h"
#include "transport/VendorRequestV1.h"
#include "transport/VendorRequestV2.h"

namespace {
constexpr uint8_t kStatusBusy = 0x01;
constexpr uint8_t kStatusError = 0x02;
constexpr uint32_t kMaxMemLength = 0xFF;  // the command's length is one byte
}  // namespace

// No carrier is built here, so I2CLongRead and I2CLongWrite fail unless a derived class overrides
// them. Exchange calls them virtually, so such overrides are enough to run the commands.
CMipiVendorCmd::CMipiVendorCmd() = default;

CMipiVendorCmd::CMipiVendorCmd(CCamDevRecord& record, ICommandLock* lock,
                               std::function<bool()> stopRequested)
    : m_stopRequested(std::move(stopRequested)) {
  const CCapabilityRecord& caps = record.caps;
  // Without a USB device no carrier exists and the transfers answer kVcmdFail. With one, several
  // carriers may be built side by side; Carrier picks among them.
  if (!record.usb) return;
  const uint8_t unitId = caps.extUnitId < 0 ? 0 : static_cast<uint8_t>(caps.extUnitId);
  if (caps.extUnitPath != CCapabilityRecord::kPathNone)
    m_extUnit = std::make_unique<CExtUnit>(*record.usb, unitId, record.interfaceNumber, lock);
  if (caps.vendorRequestV1)
    m_v1 = std::make_unique<CVendorRequestV1>(*record.usb, unitId, record.interfaceNumber, lock);
  if (caps.vendorRequestV2) m_v2 = std::make_unique<CVendorRequestV2>(*record.usb);
}

// Defined here because the header only forward-declares the carrier types, and unique_ptr needs
// the complete types to delete them.
CMipiVendorCmd::~CMipiVendorCmd() = default;

// The pointer returned is still owned by this object, so it must not be deleted or kept beyond its
// lifetime.
CVendorCmdCommon* CMipiVendorCmd::Carrier() {
  if (m_v2) return m_v2.get();
  if (m_v1) return m_v1.get();
  return m_extUnit.get();
}

const char* CMipiVendorCmd::StatusText(uint8_t value) {
  switch (value) {
    case 0:
      return "";
    case 1:
      return "error length\n";
    case 2:
      return "unknown command\n";
    case 3:
      return "hardware error\n";
    case 4:
      return "unknow sub command\n";
    case 5:
      return "parameter error\n";
    default:
      return "unknow error\n";
  }
}

uint32_t CMipiVendorCmd::I2CLongRead(uint8_t slave, uint16_t reg, uint32_t len, uint8_t* buf,
                                     VcmdProgress progress, void* user) {
  CVendorCmdCommon* carrier = Carrier();
  return carrier ? carrier->I2CLongRead(slave, reg, len, buf, progress, user) : kVcmdFail;
}

uint32_t CMipiVendorCmd::I2CLongWrite(uint8_t slave, uint16_t reg, uint32_t pieceSize, uint32_t len,
                                      const uint8_t* data, VcmdProgress progress, void* user) {
  CVendorCmdCommon* carrier = Carrier();
  return carrier ? carrier->I2CLongWrite(slave, reg, pieceSize, len, data, progress, user)
                 : kVcmdFail;
}

uint32_t CMipiVendorCmd::SetPowerMipi(uint8_t value) {
  // This bypasses Carrier: the extension unit is used even when vendor requests carry the I2C
  // transfers.
  return m_extUnit ? m_extUnit->SetPowerMipi(value) : kVcmdFail;
}

// The round count is rounded up: (50001 + 4) / 5 = 10001 polls, about 200 s of pauses, which
// leaves some 50 s of the 250 s limit for the transfers. A 0 says only that the busy bit is clear;
// whether the command worked is for CheckCmdStatus to tell.
uint32_t CMipiVendorCmd::GetIdle() {
  // About 10000 polls 20 ms apart, and never longer than kIdleLimitMs on the clock.
  CBridgeWait wait(m_stopRequested, (kIdleLimit + kIdleStep - 1) / kIdleStep, kIdleLimitMs);
  while (wait.Next()) {
    uint8_t status = 0xFF;
    // A status that cannot be read ends the wait: the camera is not answering.
    if (I2CLongRead(kBridgeSlave, kStatusReg, 1, &status, nullptr, nullptr) != 0) {
      DebugTrace("GetIdle: the bridge status cannot be read\n");
      return 1;
    }
    if (!(status & kStatusBusy)) return 0;
    GetClock().SleepMs(kIdlePollMs);
  }
  return 1;
}

uint32_t CMipiVendorCmd::CheckCmdStatus() {
  uint8_t status = 0xFF;
  // The return value is not tested. If the read fails and leaves the buffer alone, the preset 0xFF
  // still has the error bit set, so the command counts as failed.
  I2CLongRead(kBridgeSlave, kStatusReg, 1, &status, nullptr, nullptr);
  if (!(status & kStatusError)) return 0;
  // Where the bridge firmware puts its status value in the byte is not settled yet: the
  // value is taken unshifted and the raw byte is logged beside it.
  const uint8_t value = status & uint8_t(~(kStatusBusy | kStatusError));
  DebugTrace("byStatus is %d.:%s", value, StatusText(value));
  DebugTrace("bridge status byte 0x%02X\n", status);
  return 1;
}

uint32_t CMipiVendorCmd::Exchange(const CMipiCommand& names, const uint8_t* cmd, uint32_t cmdLen,
                                  uint16_t resultReg, uint8_t* result, uint32_t resultLen) {
  DebugTrace("%s>>\n", names.operation);
  // The bridge may still be working on an earlier command, and its mailbox must be free before the
  // write. An error bit left by that command is not looked at here.
  if (GetIdle() != 0) {
    DebugTrace("%s GetIdle TimeOut", names.operation);
    return 1;
  }
  // Passing cmdLen as the piece size too asks for the command to go out as one piece.
  if (I2CLongWrite(kBridgeSlave, kCommandReg, cmdLen, cmdLen, cmd, nullptr, nullptr) != 0) {
    DebugTrace("Write %s Fail", names.command);
    return 1;
  }
  DebugTrace("Send %s>>\n", names.command);
  if (GetIdle() != 0) {
    DebugTrace("After Send %s GetIdle TimeOut", names.command);
    return 1;
  }
  // This check has to follow the second wait, since the status belongs to the finished command
  // only then. It also keeps the result registers from being read after a failed command.
  if (CheckCmdStatus() != 0) {
    DebugTrace("Send %s Fail", names.command);
    return 1;
  }
  if (resultLen != 0 &&
      I2CLongRead(kBridgeSlave, resultReg, resultLen, result, nullptr, nullptr) != 0) {
    DebugTrace("Send %s Pass, Read I2C Data Fail\n", names.command);
    return 1;
  }
  return 0;
}

uint32_t CMipiVendorCmd::ReadMem(uint32_t addr, uint32_t len, uint8_t* buf, VcmdProgress progress,
                                 void* user) {
  // Longer requests are refused, not split, so the caller has to divide anything above 255 bytes.
  if (len == 0 || len > kMaxMemLength || !buf) {
    DebugTrace("MIPI_ReadMem length %u not carried\n", len);
    return 1;
  }
  const uint8_t cmd[4] = {0x80, uint8_t(len), uint8_t(addr >> 8), uint8_t(addr)};
  const uint32_t r = Exchange({"MIPI_ReadMem", "cmdMIPIXMemRead"}, cmd, 4, kMemResultReg, buf, len);
  // Progress is reported once, for the whole length, and only after success.
  if (r == 0 && progress) progress(user, len);
  return r;
}

uint32_t CMipiVendorCmd::WriteMem(uint32_t addr, uint32_t len, const uint8_t* buf,
                                  VcmdProgress progress, void* user) {
  if (len == 0 || len > kMaxMemLength || !buf) {
    DebugTrace("MIPI_WriteMem length %u not carried\n", len);
    return 1;
  }
  std::vector<uint8_t> cmd = {0x81, uint8_t(len), uint8_t(addr >> 8), uint8_t(addr)};
  // The data follows the four command bytes directly, so a full 255-byte write sends 259 bytes.
  cmd.insert(cmd.end(), buf, buf + len);
  const uint32_t r = Exchange({"MIPI_WriteMem", "cmdMIPIXMemWrite"}, cmd.data(),
                              uint32_t(cmd.size()), 0, nullptr, 0);
  if (r == 0 && progress) progress(user, len);
  return r;
}

// The answer arrives high byte first: 12 34 gives 0x1234, or 0x34 when widthFlag is 1. On failure
// *value is left untouched.
uint32_t CMipiVendorCmd::I2CRead(int widthFlag, uint32_t reg, uint16_t* value) {
  if (!value) return 1;
  const uint8_t cmd[4] = {0x84, 0x02, uint8_t(reg >> 8), uint8_t(reg)};
  uint8_t answer[2] = {};
  if (Exchange({"MIPI_I2CRead", "cmdMIPII2CRead"}, cmd, 4, kMemResultReg, answer, 2) != 0) return 1;
  *value = widthFlag == 1 ? answer[1] : uint16_t(answer[0] << 8 | answer[1]);
  return 0;
}

uint32_t CMipiVendorCmd::I2CWrite(int widthFlag, uint32_t reg, uint16_t value) {
  // The command has two value bytes in either width. With widthFlag 1 a value of 0x1234 goes out
  // as 00 34, otherwise as 12 34.
  const uint8_t high = widthFlag == 1 ? 0 : uint8_t(value >> 8);
  const uint8_t cmd[6] = {0x85, 0x02, uint8_t(reg >> 8), uint8_t(reg), high, uint8_t(value)};
  return Exchange({"MIPI_I2CWrite", "cmdMIPII2CWrite"}, cmd, 6, 0, nullptr, 0);
}

uint32_t CMipiVendorCmd::MIPI_GetFormatList(uint8_t index, uint16_t len, uint8_t* buf) {
  // A null buffer is accepted only with len 0; the command then still runs, but Exchange reads no
  // result.
  if (!buf && len) return 1;
  const uint8_t cmd[8] = {0x05, 0x86, index, 0, 0, 0, uint8_t(len >> 8), uint8_t(len)};
  return Exchange({"MIPI_GetFormatList", "cmdMIPIGetFormatList"}, cmd, 8, kResultReg, buf, len);
}

uint32_t CMipiVendorCmd::MIPI_GetPropSptBitmap(uint8_t index, uint16_t len, uint8_t* buf) {
  if (!buf && len) return 1;
  const uint8_t cmd[8] = {0x20, 0x81, index, 0, 0, 0, 0, 0x09};
  return Exchange({"MIPI_GetPropSptBitmap", "cmdMIPIGetPropSptBitmap"}, cmd, 8, kResultReg, buf,
                  len);
}

uint32_t CMipiVendorCmd::MIPI_VlxExtGetCTE(uint16_t len, uint8_t* buf) {
  if (!buf && len) return 1;
  // The command bytes are fixed; len sets only how many bytes are read back from kResultReg.
  const uint8_t cmd[8] = {0x02, 0x82, 0, 0, 0, 0, 0, 0x02};
  return Exchange({"MIPI_VlxExtGetCTE", "cmdMIPIVlxExtGetCTE"}, cmd, 8, kResultReg, buf, len);
}

uint32_t CMipiVendorCmd::MIPI_VlxExtGet3AStatus(uint16_t len, uint8_t* buf) {
  if (!buf && len) return 1;
  const uint8_t cmd[8] = {0x02, 0x83, 0, 0, 0, 0, 0, 0x04};
  return Exchange({"MIPI_VlxExtGet3AStatus", "cmdMIPIVlxExtGet3AStatus"}, cmd, 8, kResultReg, buf,
                  len);
}
