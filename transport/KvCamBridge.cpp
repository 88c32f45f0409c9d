/*
 * Sends commands to a MIPI bridge through its two mailboxes and collects the answers. An ordinary
 * command is packed into bytes and given to BridgeExchange, which finds a free mailbox, writes the
 * command, polls the busy bit, checks the error bit and reads the result from that mailbox.
 * Section writes take another path: KvCam_BridgeSPI_SF_WriteSection does not wait for its own
 * command, so a series of them has to end with KvCam_BridgeSPI_SF_WriteFinish. Both paths share
 * m_bridge, which holds the piece size, the flags and the used and success marks of the mailboxes.
 */
#include "transport/KvCamBridge.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/Clock.h"
#include "transport/BridgeWait.h"
#include "transport/CamDev.h"
#include "transport/ExtUnit.h"
#include "transport/KvCam.h"

namespace {

// The register pairs are indexed by mailbox number minus one, so mailbox 2 takes its command at
// 0x9E08.
constexpr uint16_t kStatusReg[2] = {0x0200, 0x0201};
constexpr uint16_t kCommandReg[2] = {0x9D00, 0x9E08};
constexpr uint16_t kMemResultReg[2] = {0x9D04, 0x9E0C};
constexpr uint16_t kResultReg[2] = {0x9D08, 0x9E10};
constexpr uint16_t kModeReg = 0x000C;
constexpr uint8_t kBusy = 0x01;
constexpr uint8_t kError = 0x02;
constexpr uint32_t kMailboxRounds = 100001;
constexpr uint32_t kPipelineRounds = 10001;
// The pauses of a full pipeline wait add up to about 10001 x 5 ms = 50 s, so kWaitLimitMs cuts in
// first only when the status reads are slow.
constexpr uint32_t kPipelinePauseMs = 5;
constexpr uint32_t kFinishPolls = 10001;
constexpr uint32_t kModePolls = 10001;
// No wait of the bridge lasts longer than this on the clock, whatever its rounds.
constexpr uint32_t kWaitLimitMs = 60000;
constexpr uint32_t kMaxLength = 0xFFFF;
constexpr uint32_t kMaxCrcLength = 0x3FFFF;
constexpr uint32_t kMaxAddress = 0x1FFFF;
constexpr uint32_t kMemPiece = 0xFF;  // the memory commands' length is one byte

bool ValidMailbox(int mailbox) { return mailbox == 1 || mailbox == 2; }

// The 8 bytes of a bridge SPI command: the address in bytes 3 to 5, the length in 6 and 7.
std::vector<uint8_t> SpiCommand(uint8_t opcode, uint32_t addr, uint32_t len, uint8_t byte2 = 0) {
  // An addr of 0x12345 with a len of 0x100 gives address bytes 01 23 45 and length bytes 01 00.
  // Higher bits are dropped silently, so callers check their ranges first.
  return {0x01,
          opcode,
          byte2,
          uint8_t((addr >> 16) & 0x01),
          uint8_t(addr >> 8),
          uint8_t(addr),
          uint8_t(len >> 8),
          uint8_t(len)};
}

std::vector<uint8_t> PlainCommand(uint8_t cls, uint8_t opcode, uint8_t byte2 = 0,
                                  uint8_t byte7 = 0) {
  return {cls, opcode, byte2, 0, 0, 0, 0, byte7};
}

}  // namespace

CVendorCmdCommon* CKvCam::BridgeCarrier() {
  // With the flag set there is no fallback to the command transport: without a current camera the
  // answer is nullptr, which BridgeWriteTo and BridgeReadFrom turn into a failure.
  if (m_bridge.flags & kKvCamFlagExtUnit) {
    CCamDev* cam = CurrentCamera();
    return cam ? cam->UsbExtUnit() : nullptr;
  }
  return CommandTransport();
}

// The mailbox's status byte; false when it cannot be read, which ends any wait on it.
bool CKvCam::BridgeReadStatus(int mailbox, uint8_t& status) {
  // 0xFF has the busy and error bits set, so a status that was not read cannot pass for an idle
  // mailbox.
  status = 0xFF;
  CVendorCmdCommon* t = CommandTransport();
  return t &&
         t->I2CLongRead(kBridgeSlave, kStatusReg[mailbox - 1], 1, &status, nullptr, nullptr) == 0;
}

int CKvCam::BridgeWriteTo(uint16_t reg, uint32_t len, const uint8_t* data) {
  CVendorCmdCommon* carrier = BridgeCarrier();
  if (!carrier || (!data && len)) return 0;
  // The carrier reports success as 0 while the bridge methods answer 1, so the result is turned
  // round here.
  return carrier->I2CLongWrite(kBridgeSlave, reg, m_bridge.pieceSize, len, data, nullptr,
                               nullptr) == 0
             ? 1
             : 0;
}

int CKvCam::BridgeReadFrom(uint16_t reg, uint32_t len, uint8_t* buf) {
  CVendorCmdCommon* carrier = BridgeCarrier();
  if (!carrier || (!buf && len)) return 0;
  return carrier->I2CLongRead(kBridgeSlave, reg, len, buf, nullptr, nullptr) == 0 ? 1 : 0;
}

// One command through the first free mailbox: write, wait until done, read the answer.
int CKvCam::BridgeExchange(const std::vector<uint8_t>& cmd, BridgeResult result, uint32_t len,
                           uint8_t* buf) {
  // The answer must come from the mailbox that took the command, so this number is carried through
  // every step. A failing step ends the exchange without a retry.
  const int mailbox = KvCam_BridgeWaitFree();
  if (mailbox == 0) return 0;
  if (!KvCam_BridgeWriteCmd(kBridgeSlave, mailbox, uint32_t(cmd.size()), cmd.data())) return 0;
  if (!KvCam_BridgeWaitDone(mailbox)) return 0;
  switch (result) {
    case BridgeResult::kNone:
      return 1;
    case BridgeResult::kMem:
      return KvCam_BridgeReadMemResult(kBridgeSlave, mailbox, len, buf);
    case BridgeResult::kOther:
      return KvCam_BridgeReadResult(kBridgeSlave, mailbox, len, buf);
  }
  return 0;
}

// Polls the mailbox until it is not busy and keeps its success flag; false when it stayed
// busy.
bool CKvCam::BridgePollDone(int mailbox, uint32_t polls) {
  CBridgeWait wait(m_env.stopRequested, polls, kWaitLimitMs);
  while (wait.Next()) {
    uint8_t status = 0;
    if (!BridgeReadStatus(mailbox, status)) return false;
    if (!(status & kBusy)) {
      // A status of 0x02 means idle with an error: the method answers true and the flag becomes
      // false. When the wait fails the flag keeps its older value, so callers test the return
      // value first.
      m_bridge.success[mailbox - 1] = !(status & kError);
      return true;
    }
  }
  return false;
}

// The mode nibble; false when it cannot be read.
bool CKvCam::BridgeReadMode(int& nibble) {
  CVendorCmdCommon* t = CommandTransport();
  uint8_t mode = 0;
  if (!t || t->I2CLongRead(kBridgeSlave, kModeReg, 1, &mode, nullptr, nullptr) != 0) return false;
  nibble = mode & 0x0F;
  return true;
}

int CKvCam::BridgeWaitMode(int wanted) {
  CBridgeWait wait(m_env.stopRequested, kModePolls, kWaitLimitMs);
  while (wait.Next()) {
    int nibble = 0;
    // An unreadable register ends the wait at once; a different mode is simply polled again.
    if (!BridgeReadMode(nibble)) return 0;
    if (nibble == wanted) return 1;
  }
  return 0;
}

int CKvCam::KvCam_BridgeSetup(uint32_t pieceSize, uint32_t flags) {
  m_bridge.pieceSize = pieceSize == 0 ? kBridgeDefaultPieceSize : pieceSize;
  m_bridge.flags = flags;
  return 1;
}

// This also drops the piece size and flags stored by KvCam_BridgeSetup, so a setup that should
// last has to come after it.
void CKvCam::KvCam_BridgeResetState() { m_bridge = CBridgeState{}; }

// Answers the mailbox number, or 0 when none came free. Mailbox 1 is looked at first in each
// round, so it is chosen when both are idle.
int CKvCam::KvCam_BridgeWaitFree() {
  CBridgeWait wait(m_env.stopRequested, kMailboxRounds, kWaitLimitMs);
  while (wait.Next()) {
    for (int mailbox = 1; mailbox <= 2; ++mailbox) {
      uint8_t status = 0;
      if (!BridgeReadStatus(mailbox, status)) return 0;
      if (!(status & kBusy)) return mailbox;
    }
  }
  return 0;
}

int CKvCam::KvCam_BridgeWaitDone(int mailbox) {
  if (!ValidMailbox(mailbox)) return 0;
  if (!BridgePollDone(mailbox, kMailboxRounds)) return 0;
  // A 0 here means the command finished with its error bit set; a wait that ran out has already
  // answered 0 above.
  return m_bridge.success[mailbox - 1] ? 1 : 0;
}

int CKvCam::KvCam_BridgeWriteCmd(uint8_t slave, int mailbox, uint32_t len, const uint8_t* data) {
  // The transfer is always addressed to kBridgeSlave, so any other slave is refused instead of
  // being silently replaced.
  if (!ValidMailbox(mailbox) || slave != kBridgeSlave) return 0;
  return BridgeWriteTo(kCommandReg[mailbox - 1], len, data);
}

int CKvCam::KvCam_BridgeReadResult(uint8_t slave, int mailbox, uint32_t len, uint8_t* buf) {
  if (!ValidMailbox(mailbox) || slave != kBridgeSlave) return 0;
  return BridgeReadFrom(kResultReg[mailbox - 1], len, buf);
}

int CKvCam::KvCam_BridgeReadMemResult(uint8_t slave, int mailbox, uint32_t len, uint8_t* buf) {
  if (!ValidMailbox(mailbox) || slave != kBridgeSlave) return 0;
  return BridgeReadFrom(kMemResultReg[mailbox - 1], len, buf);
}

int CKvCam::KvCam_BridgeGetMode(int flag) {
  int nibble = 0;
  if (!BridgeReadMode(nibble)) return 0;
  // A non-zero flag turns mode 1 into 2; other modes come back as read. A 0 may be the mode itself
  // or a failed read.
  return nibble == 1 && flag ? 2 : nibble;
}

int CKvCam::KvCam_BridgeWaitMode1() { return BridgeWaitMode(1); }
int CKvCam::KvCam_BridgeWaitMode2() { return BridgeWaitMode(2); }

int CKvCam::KvCam_BridgeResetToUpdateFW(uint8_t value) {
  return BridgeExchange(PlainCommand(0x05, 0x07, value));
}

int CKvCam::KvCam_BridgeResetToNewCode() { return BridgeExchange(PlainCommand(0x05, 0x08)); }

int CKvCam::KvCam_BridgeSPI_SF_Read(uint32_t addr, uint32_t len, uint8_t* buf) {
  if (!buf || len == 0 || len > kMaxLength || addr > kMaxAddress) return 0;
  return BridgeExchange(SpiCommand(0x82, addr, len), BridgeResult::kOther, len, buf);
}

int CKvCam::KvCam_BridgeSPI_SF_WriteSection(uint32_t addr, uint32_t len, const uint8_t* data) {
  if (!data || len == 0 || len > kMaxLength || addr > kMaxAddress) return 0;
  std::vector<uint8_t> packet = SpiCommand(0xC2, addr, len);
  packet.insert(packet.end(), data, data + len);
  CBridgeState& s = m_bridge;
  CBridgeWait wait(m_env.stopRequested, kPipelineRounds, kWaitLimitMs);
  // The method returns once the section is handed over, so one mailbox can be filled while the
  // other is still busy. The outcome of this section is seen when its mailbox is next used or in
  // KvCam_BridgeSPI_SF_WriteFinish.
  while (wait.Next()) {
    for (int mailbox = 1; mailbox <= 2; ++mailbox) {
      uint8_t status = 0;
      if (!BridgeReadStatus(mailbox, status)) return 0;
      if (status & kBusy) continue;
      const int i = mailbox - 1;
      s.success[i] = !(status & kError);
      // A mailbox takes the next section only once its previous one is confirmed.
      if (s.used[i] && !s.success[i]) return 0;
      // Marked before the transfer, so KvCam_BridgeSPI_SF_WriteFinish checks this mailbox even if
      // the write below fails.
      s.used[i] = true;
      return BridgeWriteTo(kCommandReg[i], uint32_t(packet.size()), packet.data());
    }
    GetClock().SleepMs(kPipelinePauseMs);
  }
  return 0;
}

int CKvCam::KvCam_BridgeSPI_SF_WriteFinish() {
  // Both mailboxes may carry a write still under way: each one used must confirm its last
  // write, or a failed final section would pass unnoticed.
  int result = 1;
  for (int mailbox = 1; mailbox <= 2; ++mailbox) {
    if (!m_bridge.used[mailbox - 1]) continue;
    // A failure on mailbox 1 does not skip the wait for mailbox 2. If no mailbox was used, the
    // result stays 1.
    if (!BridgePollDone(mailbox, kFinishPolls) || !m_bridge.success[mailbox - 1]) result = 0;
  }
  return result;
}

int CKvCam::KvCam_BridgeSPI_SF_ReadCRC(uint32_t addr, uint32_t len, uint8_t* crc4) {
  if (!crc4 || len > kMaxCrcLength || addr > kMaxAddress) return 0;
  // The length can take 18 bits: 0x23456 is sent as 02 in byte 2 and 34 56 in bytes 6 and 7.
  return BridgeExchange(SpiCommand(0x8A, addr, len & 0xFFFF, uint8_t((len >> 16) & 0x03)),
                        BridgeResult::kOther, 4, crc4);
}

int CKvCam::KvCam_BridgeSPI_SF_EraseChip() { return BridgeExchange(PlainCommand(0x01, 0x07)); }

int CKvCam::KvCam_BridgeSPI_SF_EraseSector(uint32_t addr) {
  if (addr > kMaxAddress) return 0;
  return BridgeExchange(SpiCommand(0x08, addr, 0));
}

int CKvCam::KvCam_BridgeSPI_SF_WriteTag() { return BridgeExchange(PlainCommand(0x01, 0x09)); }

int CKvCam::KvCam_BridgeSPI_SF_ReadSr(uint8_t* sr) {
  if (!sr) return 0;
  return BridgeExchange(PlainCommand(0x01, 0x86, 0, 0x01), BridgeResult::kOther, 1, sr);
}

int CKvCam::KvCam_BridgeSPI_SF_WriteSr(uint8_t value) {
  std::vector<uint8_t> cmd = PlainCommand(0x01, 0xC6, 0, 0x01);
  cmd.push_back(value);
  return BridgeExchange(cmd);
}

int CKvCam::KvCam_BridgeReadMem(uint32_t addr, uint32_t len, uint8_t* buf) {
  if (!buf || len == 0 || addr + len > 0x10000) return 0;
  // 600 bytes at 0x1000 are read as 255, 255 and 90 bytes from 0x1000, 0x10FF and 0x11FE. If a
  // later piece fails, the earlier ones are already in buf.
  while (len > 0) {
    const uint32_t piece = std::min(len, kMemPiece);
    const std::vector<uint8_t> cmd = {0x80, uint8_t(piece), uint8_t(addr >> 8), uint8_t(addr)};
    if (!BridgeExchange(cmd, BridgeResult::kMem, piece, buf)) return 0;
    addr += piece;
    buf += piece;
    len -= piece;
  }
  return 1;
}

int CKvCam::KvCam_BridgeWriteMem(uint32_t addr, uint32_t len, const uint8_t* data) {
  if (!data || len == 0 || addr + len > 0x10000) return 0;
  while (len > 0) {
    const uint32_t piece = std::min(len, kMemPiece);
    std::vector<uint8_t> cmd = {0x81, uint8_t(piece), uint8_t(addr >> 8), uint8_t(addr)};
    cmd.insert(cmd.end(), data, data + piece);
    // Pieces written before a failure stay written; nothing is rolled back.
    if (!BridgeExchange(cmd)) return 0;
    addr += piece;
    data += piece;
    len -= piece;
  }
  return 1;
}

int CKvCam::KvCam_BridgeGetDevStatus(uint8_t* buf32) {
  if (!buf32) return 0;
  // Each block fills 8 bytes, block 2 starting at offset 16, so the buffer must hold 32.
  for (uint8_t block = 0; block < 4; ++block) {
    if (!BridgeExchange(PlainCommand(0x05, 0x84, block, 0x08), BridgeResult::kOther, 8,
                        buf32 + block * 8))
      return 0;
  }
  return 1;
}
