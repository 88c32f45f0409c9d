#include "sim/latency/SimLatencyModel.h"

#include <optional>

#include "sim/controller/SimVendorRequests.h"

namespace {

// The storage command a transfer starts: the command block on the extension unit, or the
// vendor request that stands for one.
std::optional<CSimCommand> StartedCommand(const CSimTransfer& t) {
  if (t.isCommandBlock) return t.command;
  if (!t.IsVendorRequest()) return std::nullopt;
  CSimVendorRequestMapping m =
      SimMapVendorRequestV2(t.bmRequestType, t.bRequest, t.wValue, t.wIndex, t.length);
  if (m.kind != CSimVendorRequestMapping::kCommand)
    m = SimMapVendorRequestV1(t.bmRequestType, t.bRequest, t.wValue, t.wIndex, t.length);
  if (m.kind != CSimVendorRequestMapping::kCommand) return std::nullopt;
  return m.command;
}

// The long I2C transfers reach what sits on the controller's I2C bus: the MIPI bridge's
// mailboxes.
bool IsLongI2cCommand(const CSimCommand& c) {
  return c.cls == kClassSystem && (c.opcode == kOpI2CLongRead || c.opcode == kOpI2CLongWrite);
}

bool IsEepromCommand(const CSimCommand& c) {
  if (c.cls != kClassStorage) return false;
  switch (c.opcode) {
    case kOpEep8Read:
    case kOpEep8Write:
    case kOpEep16Read:
    case kOpEep16Write:
      return true;
    default:
      return false;
  }
}

}  // namespace

const CSimFlashPart& SimFlashPartFor(uint32_t size) {
  for (const CSimFlashPart& part : kSimFlashParts)
    if (part.size >= size) return part;
  return kSimFlashParts[std::size(kSimFlashParts) - 1];
}

void CSimLatencyModel::Apply(CSimControllerConfig& config) const {
  config.transferLatencyUs = transferUs;
  config.leaveBusAfterResetUs = leaveBusUs;
  config.returnToBusAfterUs = ReturnToBusUs();
}

void CSimLatencyModel::Apply(CSimController& controller) const {
  const CSimLatencyModel model = *this;
  controller.SetTransferLatency([model](const CSimTransfer& t) {
    uint64_t us = model.TransferUs(t.length);
    // The I2C engine moves an EEPROM command's bytes (and its two address bytes and the
    // device address) while the host waits for the command to end.
    if (std::optional<CSimCommand> c = StartedCommand(t)) {
      if (IsEepromCommand(*c) || IsLongI2cCommand(*c)) us += model.I2cUs(uint32_t(c->length) + 3);
      // A mailbox answer is there once the 7309 has run the command.
      if (IsLongI2cCommand(*c) && c->opcode == kOpI2CLongRead) us += model.bridgeTurnaroundUs;
    }
    return uint32_t(us);
  });
}

CSimSpiFlashConfig CSimLatencyModel::Flash(uint32_t size) const {
  CSimSpiFlashConfig config;
  config.size = size;
  config.timing = SimFlashPartFor(size).timing;
  return config;
}

CSimEepromConfig CSimLatencyModel::Eeprom(CSimEepromConfig config) const {
  config.writeCycleUs = eepromWriteCycleUs;
  return config;
}

CSimMtpConfig CSimLatencyModel::Mtp() const {
  CSimMtpConfig config;
  config.writeUsPerByte = mtpWriteUsPerByte;
  return config;
}

CSimOtpConfig CSimLatencyModel::Otp() const {
  CSimOtpConfig config;
  config.programUsPerByte = otpProgramUsPerByte;
  return config;
}

const CSimLatencyModel& DefaultSimLatencyModel() {
  static const CSimLatencyModel model;
  return model;
}
