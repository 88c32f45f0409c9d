// The controller's I2C EEPROM and MTP commands: its I2C engine and MTP block as the boot code
// drives them.
#include <algorithm>

#include "sim/VirtualClock.h"
#include "sim/controller/SimController.h"
#include "sim/controller/SimEeprom.h"
#include "sim/controller/SimMtp.h"

namespace {

uint8_t ResultStatus(SimStorageResult r) {
  switch (r) {
    case SimStorageResult::kOk:
      return kStsRetNoErr;
    case SimStorageResult::kOutOfRange:
      return kStsErrOutRange;
    case SimStorageResult::kBusy:
      return kStsHwErr;
  }
  return kStsHwErr;
}

bool IsEightBitCommand(uint8_t opcode) { return opcode == kOpEep8Read || opcode == kOpEep8Write; }

}  // namespace

CSimEeprom* CSimController::Eeprom(const CSimCommand& cmd) {
  auto* eeprom = dynamic_cast<CSimEeprom*>(m_storage.get());
  // A part addressed with the other width answers garbage or not at all: the engine reports
  // the bus as failed.
  if (!eeprom || (eeprom->AddressBytes() == 1) != IsEightBitCommand(cmd.opcode)) return nullptr;
  return eeprom;
}

bool CSimController::WaitEepromReady(CSimEeprom& eeprom) {
  // The engine polls the part's acknowledge until its write cycle ends.
  uint64_t remaining = eeprom.BusyRemainingUs();
  if (remaining == 0) return true;
  bool ready = remaining <= m_config.storageBusyTimeoutUs;
  if (m_clock) m_clock->AdvanceUs(ready ? remaining : m_config.storageBusyTimeoutUs);
  return ready && eeprom.BusyRemainingUs() == 0;
}

uint8_t CSimController::CmdEepRead(const CSimCommand& cmd, std::vector<uint8_t>& data) {
  CSimEeprom* eeprom = Eeprom(cmd);
  if (!eeprom || !WaitEepromReady(*eeprom)) return kStsHwErr;
  return ResultStatus(eeprom->Read(cmd.Address32(), data));
}

uint8_t CSimController::CmdEepWrite(const CSimCommand& cmd, std::vector<uint8_t>& data) {
  CSimEeprom* eeprom = Eeprom(cmd);
  if (!eeprom) return kStsHwErr;
  // The command's bytes go to the part as one I2C write: a run past the end of a page wraps
  // within it, so the host keeps each command inside one page.
  const CStorageWrite write = BeginStorageWrite(data.size());
  const std::span<const uint8_t> reached = std::span<const uint8_t>(data).first(write.reached);
  uint8_t status = kStsRetNoErr;
  if (!reached.empty()) {
    status = WaitEepromReady(*eeprom) ? ResultStatus(eeprom->Write(cmd.Address32(), reached))
                                      : uint8_t(kStsHwErr);
  }
  if (write.cut) return LosePowerLocked(write, data.size());
  if (status != kStsRetNoErr) return status;
  return WaitEepromReady(*eeprom) ? kStsRetNoErr : kStsHwErr;
}

uint8_t CSimController::CmdMtpRead(const CSimCommand& cmd, std::vector<uint8_t>& data) {
  auto* mtp = dynamic_cast<CSimMtp*>(m_storage.get());
  if (!mtp) return kStsHwErr;
  return ResultStatus(mtp->Read(cmd.Address32(), data));
}

uint8_t CSimController::CmdMtpWrite(const CSimCommand& cmd, std::vector<uint8_t>& data) {
  auto* mtp = dynamic_cast<CSimMtp*>(m_storage.get());
  if (!mtp) return kStsHwErr;
  const CStorageWrite write = BeginStorageWrite(data.size());
  const uint8_t status = ResultStatus(
      mtp->Write(cmd.Address32(), std::span<const uint8_t>(data).first(write.reached)));
  return write.cut ? LosePowerLocked(write, data.size()) : status;
}
