/*
 * Turns a seed and a set of rates into faults on one simulated controller. Arm draws for the kinds
 * in enum order; a typical fault gets a matcher that counts the transfers it accepts and acts when
 * its drawn point comes up, while others are settings on the storage or the power. Matchers write
 * straight into m_fired and the power-cut callback into m_plan, so the injector must stay in place
 * while transfers run. SetStorageWrites and SetStuckFlash change nothing already armed.
 */
#include "sim/faults/SimFaultInjector.h"

#include <memory>

#include "platform/SystemError.h"
#include "sim/controller/SimController.h"
#include "sim/controller/SimOtp.h"
#include "sim/controller/SimSpiFlash.h"
#include "sim/controller/SimVendorCommand.h"

namespace {

using Match = std::function<bool(const CSimTransfer&)>;

bool IsVendor(const CSimTransfer& t, bool in, std::initializer_list<uint8_t> requests) {
  // Bit 7 of bmRequestType is the direction: 0xC0 is a vendor IN request, 0x40 a vendor OUT one.
  if (!t.IsVendorRequest() || bool(t.bmRequestType & 0x80) != in) return false;
  for (uint8_t r : requests) {
    if (t.bRequest == r) return true;
  }
  return false;
}

bool IsCommand(const CSimTransfer& t, uint8_t cls, std::initializer_list<uint8_t> opcodes) {
  if (!t.isCommandBlock || t.command.cls != cls) return false;
  for (uint8_t op : opcodes) {
    if (t.command.opcode == op) return true;
  }
  return false;
}

bool IsDataControl(const CSimTransfer& t, bool in) {
  return t.IsClassRequest() && t.Selector() == kSelectorData && bool(t.bmRequestType & 0x80) == in;
}

// The storage reads and writes of every kind, by second-generation vendor request or through
// the data control of the extension unit.
bool IsStorageRead(const CSimTransfer& t) {
  return IsVendor(t, true, {0x26, 0x2B, 0x2E, 0x35, 0x37, 0x39}) || IsDataControl(t, true);
}
bool IsStorageWrite(const CSimTransfer& t) {
  // An empty transfer has no bytes to lose or cut in half, so it does not use up a point.
  return (IsVendor(t, false, {0x2A, 0x2F, 0x36, 0x38, 0x3A}) || IsDataControl(t, false)) &&
         t.length > 0;
}
bool IsErase(const CSimTransfer& t) {
  return IsVendor(t, false, {0x29, 0x32, 0x33}) ||
         IsCommand(t, kClassStorage, {kOpSfEraseChip, kOpSfEraseSector}) ||
         IsCommand(t, kClassSystem, {kOpNorFlashErase});
}
bool IsReset(const CSimTransfer& t) {
  return IsVendor(t, false, {0x20, 0x21, 0x22}) ||
         IsCommand(t, kClassSystem, {kOpResetToUpdateFW, kOpResetToNewCode, kOpResetToRom});
}

// True at the point-th transfer that `what` accepts, counting the fault as fired.
Match At(Match what, uint32_t point, uint32_t& fired) {
  // Copying a std::function copies its captures, so the count lives on the heap and the copies of
  // one matcher share it.
  auto seen = std::make_shared<uint32_t>(0);
  return [what = std::move(what), point, seen, &fired](const CSimTransfer& t) {
    // Points are zero-based among accepted transfers: with point 2, two matches pass and the third
    // fires. The count goes on past the point, so the next match does not fire again.
    if (!what(t) || (*seen)++ != point) return false;
    ++fired;
    return true;
  };
}

CSimFault Fault(Match match) {
  CSimFault fault;
  fault.match = std::move(match);
  return fault;
}

}  // namespace

const char* SimFaultKindName(SimFaultKind kind) {
  static const char* const names[] = {
      "transfer-fails", "not-ready",           "read-flip",          "write-lie",  "partial-write",
      "stuck-busy",     "erase-ignored",       "otp-not-programmed", "power-loss", "returns-late",
      "never-returns",  "power-loss-in-write", "unplug-in-write",
  };
  // Catches a kind added without a name, but not names out of order: the list has to follow the
  // enum.
  static_assert(std::size(names) == kSimFaultKinds);
  return names[size_t(kind)];
}

CSimFaultRates CSimFaultRates::Uniform(double p) {
  CSimFaultRates rates;
  rates.probability.fill(p);
  return rates;
}

// Point takes a modulo by m_transfers, hence the floor of 1. m_storageWrites reads the member,
// which works because m_transfers is declared before it; 400 transfers give 101 writes.
CSimFaultInjector::CSimFaultInjector(uint64_t seed, const CSimFaultRates& rates, uint32_t transfers)
    : m_random(seed),
      m_rates(rates),
      m_transfers(transfers ? transfers : 1),
      m_storageWrites(m_transfers / 4 + 1) {}

uint32_t CSimFaultInjector::FiredTotal() const {
  uint32_t total = 0;
  for (uint32_t n : m_fired) total += n;
  return total;
}

uint32_t CSimFaultInjector::Point() { return uint32_t(m_random() % m_transfers); }

// The number after '@' depends on the kind: a match index for the matcher faults, milliseconds for
// kReturnsLate, a count of bytes for kOtpNotProgrammed.
void CSimFaultInjector::Note(SimFaultKind kind, uint32_t point) {
  m_armed[size_t(kind)] = true;
  if (!m_plan.empty()) m_plan += ' ';
  m_plan += SimFaultKindName(kind);
  m_plan += '@' + std::to_string(point);
}

void CSimFaultInjector::Arm(CSimController& camera) {
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  // Every kind draws its chance and its point, armed or not, so that one kind's rate never
  // moves the points of the others.
  for (size_t k = 0; k < kSimFaultKinds; ++k) {
    const SimFaultKind kind = SimFaultKind(k);
    const bool armed = chance(m_random) < m_rates.probability[k];
    const uint32_t point = Point();
    const uint64_t extra = m_random();
    if (!armed) continue;
    uint32_t& fired = m_fired[k];
    // Storage operations are fewer than transfers: their points fall in a smaller range.
    const uint32_t storagePoint = point % (m_transfers / 4 + 1);
    // Picks the first or second erase or reset, so the fault needs at most two of them to fire.
    const uint32_t resetPoint = uint32_t(extra % 2);
    uint32_t at = point;
    switch (kind) {
      case SimFaultKind::kTransferFails:
        camera.InjectFault(Fault(At([](const CSimTransfer&) { return true; }, point, fired)));
        break;
      case SimFaultKind::kNotReady: {
        CSimFault fault = Fault(At([](const CSimTransfer&) { return true; }, point, fired));
        fault.error = kSysNotReady;
        camera.InjectFault(std::move(fault));
        break;
      }
      case SimFaultKind::kReadFlip: {
        at = storagePoint;
        CSimFault fault = Fault(At(IsStorageRead, storagePoint, fired));
        fault.alter = [extra](std::span<uint8_t> bytes) {
          // The low part of `extra` picks the byte and its upper half the bit; % binds tighter
          // than <<. With extra 0x300000005 and 4096 bytes, byte 5 is XORed with 1 << 3, or 0x08.
          // The empty check avoids a modulo by zero.
          if (!bytes.empty()) bytes[extra % bytes.size()] ^= uint8_t(1u << (extra >> 32) % 8);
        };
        camera.InjectFault(std::move(fault));
        break;
      }
      case SimFaultKind::kWriteLie: {
        at = storagePoint;
        CSimFault fault = Fault(At(IsStorageWrite, storagePoint, fired));
        fault.lie = true;
        camera.InjectFault(std::move(fault));
        break;
      }
      case SimFaultKind::kPartialWrite: {
        at = storagePoint;
        CSimFault fault = Fault(At(IsStorageWrite, storagePoint, fired));
        // The tail is replaced by the value of unprogrammed storage, so writing it leaves erased
        // cells as they were. For 5 bytes the loop starts at 2 and keeps bytes 0 and 1.
        const uint8_t erased = camera.Storage().Kind() == SimStorageKind::kOtp ? 0x00 : 0xFF;
        fault.alter = [erased](std::span<uint8_t> bytes) {
          for (size_t i = bytes.size() / 2; i < bytes.size(); ++i) bytes[i] = erased;
        };
        camera.InjectFault(std::move(fault));
        break;
      }
      case SimFaultKind::kStuckBusy: {
        auto* flash = m_stuckFlash ? m_stuckFlash : dynamic_cast<CSimSpiFlash*>(camera.SpiFlash());
        // With no flash to stick, the kind is skipped before Note and so shows up neither in Armed
        // nor in Plan.
        if (!flash) continue;
        at = storagePoint;
        auto seen = std::make_shared<uint32_t>(0);
        // Works by its side effect and returns false, so this fault does not itself fail or alter
        // the transfer. Writes and erases share one count.
        camera.InjectFault(Fault([flash, seen, storagePoint, &fired](const CSimTransfer& t) {
          if ((IsStorageWrite(t) || IsErase(t)) && (*seen)++ == storagePoint) {
            flash->SetStuckBusy(true);
            ++fired;
          }
          return false;
        }));
        break;
      }
      case SimFaultKind::kEraseIgnored: {
        at = resetPoint;
        CSimFault fault = Fault(At(IsErase, at, fired));
        fault.lie = true;
        camera.InjectFault(std::move(fault));
        break;
      }
      case SimFaultKind::kOtpNotProgrammed: {
        auto* otp = dynamic_cast<CSimOtp*>(&camera.Storage());
        if (!otp) continue;
        // Bytes in the first part of the data area, where a first block lands.
        const uint32_t failing = 1 + uint32_t(extra % 3);
        // No matcher is involved: addresses from 0 to 0x7FF are marked at once, and they count as
        // fired on arming. Two draws can hit the same byte.
        for (uint32_t i = 0; i < failing; ++i) otp->SetFailingByte(uint32_t(m_random() % 0x800));
        fired += failing;
        at = failing;
        break;
      }
      case SimFaultKind::kPowerLoss: {
        CSimFault fault = Fault(At([](const CSimTransfer&) { return true; }, point, fired));
        fault.unplug = true;
        camera.InjectFault(std::move(fault));
        break;
      }
      case SimFaultKind::kReturnsLate: {
        // From 2 s to just under 30 s: an extra of 5,000,000 gives 7,000,000 us, and the plan
        // shows returns-late@7000.
        const uint32_t lateUs = 2'000'000 + uint32_t(extra % 28'000'000);
        camera.SetReturnToBusAfterUs(lateUs);
        camera.InjectFault(Fault([&fired](const CSimTransfer& t) {
          if (IsReset(t)) ++fired;
          return false;
        }));
        Note(kind, lateUs / 1000);
        continue;
      }
      case SimFaultKind::kNeverReturns: {
        at = resetPoint;
        CSimFault fault = Fault(At(IsReset, at, fired));
        fault.unplug = true;
        camera.InjectFault(std::move(fault));
        break;
      }
      case SimFaultKind::kPowerLossInWrite:
      case SimFaultKind::kUnplugInWrite: {
        // A camera loses its power once: the first cut drawn is the one armed.
        if (m_armed[size_t(SimFaultKind::kPowerLossInWrite)]) continue;
        at = point % m_storageWrites;
        // A private engine seeded from `extra` supplies the details of the cut, so they take
        // nothing from m_random.
        std::mt19937_64 draws(extra);
        CSimPowerCut cut;
        cut.write = at;
        cut.draw = draws();
        cut.tornBits = uint8_t(draws());
        // The supply comes back after 0.2 to 5 seconds.
        if (kind == SimFaultKind::kPowerLossInWrite)
          cut.backAfterUs = 200'000 + uint32_t(draws() % 4'800'000);
        cut.fired = [this, &fired](size_t reached, size_t length) {
          ++fired;
          m_plan += " cut " + std::to_string(reached) + '/' + std::to_string(length);
        };
        // Comes before ArmPowerCut, so that the entry is already the last in m_plan when the
        // callback appends its " cut 37/4096".
        Note(kind, at);
        camera.ArmPowerCut(std::move(cut));
        continue;
      }
      case SimFaultKind::kCount:
        continue;
    }
    Note(kind, at);
  }
}
