/*
 * Turns on the fast download through register writes for two controller families. Both
 * AccelerateSetup functions hand a family test and a set-up to RunAccelerateSetup, which reads the
 * identity first so that no register of another controller is written. FixSetup7399 makes the same
 * check itself, for a single write.
 */
#include "memory/AccelerateSetup.h"

#include <array>
#include <functional>
#include <initializer_list>
#include <utility>

#include "base/StatusOutput.h"
#include "base/Trace.h"
#include "memory/ControllerKey.h"
#include "memory/MemoryFlowContext.h"
#include "memory/StorageCommands.h"
#include "platform/Clock.h"

namespace {

constexpr uint16_t kDownloadModeStatus = 0xFE84;  // bit 4: the fast download is already on
constexpr uint8_t kDownloadModeOn = 0x10;
constexpr uint16_t kHandshake = 0xFF24;  // bits 1 and 2 start the set-up, bit 3 reports done
// The same bound as the flash's status-register waits: the set-up finishes in one poll on a
// healthy controller and must never hold the station.
constexpr int kHandshakePolls = 20;
constexpr uint32_t kHandshakePollMs = 50;

// Writes in the order listed and stops at the first failure; the writes already made are not
// undone.
bool WriteAll(IStorageCommands& c, std::initializer_list<std::pair<uint16_t, uint8_t>> writes) {
  for (auto [address, value] : writes) {
    if (!WriteRegister(c, address, value)) return false;
  }
  return true;
}

bool FastDownloadOn(IStorageCommands& c, bool& on) {
  uint8_t status = 0;
  if (!ReadRegister(c, kDownloadModeStatus, status)) return false;
  on = status & 0x10;
  return true;
}

bool Setup7348(IStorageCommands& c, const CTraceContext& trace) {
  bool on = false;
  if (!FastDownloadOn(c, on)) return false;
  if (on) return true;
  if (!WriteAll(c, {{0xFF21, 0x09}, {0xFF20, 0xEF}})) return false;
  constexpr std::array<uint8_t, 7> kSequence = {0x39, 0x5E, 0x00, 0x01, 0x00, 0x7A, 0x43};
  if (!c.WriteMem(0xFF21, kSequence)) return false;
  uint8_t handshake = 0;
  if (!ReadRegister(c, kHandshake, handshake)) return false;
  // The register is read first so that its other bits are kept: 0x01 becomes 0x07.
  if (!WriteRegister(c, kHandshake, handshake | 0x06)) return false;
  // Reads up to 21 times with 20 waits of 50 ms between, so the waits add up to one second at
  // most. The limit is tested after the read, so the last wait is still followed by a look at bit
  // 3.
  for (int poll = 0;; ++poll) {
    if (!ReadRegister(c, kHandshake, handshake)) return false;
    if (handshake & 0x08) break;
    if (poll == kHandshakePolls) {
      TraceLine(trace, "polling 0xFF24 bit3 time out\n");
      return false;
    }
    GetClock().SleepMs(kHandshakePollMs);
  }
  TraceLine(trace, "polling 0xFF24 bit3 finished\n");
  // The mode bit goes last because FastDownloadOn tests it: a set-up that broke off earlier is
  // then not taken for a finished one on the next call.
  return WriteAll(c, {{0xFEBA, 0x01}, {0xFE83, 0x01}, {kDownloadModeStatus, kDownloadModeOn}});
}

bool Setup7399(IStorageCommands& c) {
  // Several registers are written more than once, so the order matters: 0xFECF goes from 0x01 to
  // 0x09 to 0x0B, gaining bit 3 and then bit 1. Unlike in Setup7348, this sequence runs even when
  // the fast download is already on.
  if (!WriteAll(c, {{0xFECC, 0x09},
                    {0xFECB, 0x1F},
                    {0xFECC, 0x39},
                    {0xFECD, 0x3E},
                    {0xFECE, 0x00},
                    {0xFECF, 0x01},
                    {0xFED0, 0x00},
                    {0xFED1, 0x7A},
                    {0xFED2, 0x43},
                    {0xFECF, 0x09},
                    {0xFECF, 0x0B}})) {
    return false;
  }
  bool on = false;
  if (!FastDownloadOn(c, on)) return false;
  if (on) return true;
  return WriteAll(c, {{0xFE83, 0x01}, {kDownloadModeStatus, kDownloadModeOn}});
}

constexpr uint16_t kKey7399 = 0x1010;

// Another controller is left alone; an unread identity or a failed setup posts `failCode`.
int RunAccelerateSetup(IStorageCommands& c, uint32_t failCode,
                       const std::function<bool(const CControllerId&)>& isFamily,
                       const std::function<bool()>& setup) {
  auto id = ReadControllerId(c);
  if (id && !isFamily(*id)) return 1;
  if (id && setup()) return 1;
  ReportStatus(kMsgFail, failCode, 0);
  return 0;
}

}  // namespace

int AccelerateSetup7348(IMemoryFlowContext& flow) {
  CTraceScope trace("CMpFlow3::AccelerateSetup7348");
  IStorageCommands& c = flow.Commands();
  return RunAccelerateSetup(
      c, kAccelerate7348DownloadFail,
      [](const CControllerId& id) { return id.WideKey() == 0x6001 || id.WideKey() == 0x6002; },
      [&] { return Setup7348(c, trace); });
}

int AccelerateSetup7399(IMemoryFlowContext& flow) {
  CTraceScope trace("CMpFlow3::AccelerateSetup7399");
  IStorageCommands& c = flow.Commands();
  return RunAccelerateSetup(
      c, kAccelerate7399DownloadFail,
      [](const CControllerId& id) { return id.NibbleKey() == kKey7399; },
      [&] { return Setup7399(c); });
}

int FixSetup7399(IMemoryFlowContext& flow) {
  CTraceScope trace("CMpFlow3::FixSetup7399");
  IStorageCommands& c = flow.Commands();
  auto id = ReadControllerId(c);
  // Without an identity the family cannot be told, so this is a failure, while another controller
  // counts as success with nothing written.
  if (!id) return 0;
  if (id->NibbleKey() != kKey7399) return 1;
  return WriteRegister(c, 0xFEBA, 0x00) ? 1 : 0;
}
