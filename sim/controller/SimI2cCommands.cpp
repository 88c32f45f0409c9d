/*
 * Routes long I2C commands to the target attached under the low byte of the command's high
 * address. A missing target and one that does not acknowledge both end in a hardware error.
 */
#include "sim/controller/SimController.h"

// The long I2C transfers: address = register, length = this piece, address high = slave.

void CSimController::AttachI2cTarget(uint8_t slave, ISimI2cTarget* target) {
  // The pointer is stored without ownership, so a target must be detached with nullptr before it
  // is destroyed.
  std::lock_guard lock(m_mutex);
  if (target) {
    m_i2cTargets[slave] = target;
  } else {
    m_i2cTargets.erase(slave);
  }
}

ISimI2cTarget* CSimController::I2cTarget(const CSimCommand& cmd) {
  auto it = m_i2cTargets.find(uint8_t(cmd.addressHigh));
  return it == m_i2cTargets.end() ? nullptr : it->second;
}

uint8_t CSimController::CmdI2cLongRead(const CSimCommand& cmd, std::vector<uint8_t>& data) {
  ISimI2cTarget* target = I2cTarget(cmd);
  return target && target->ReadRegisters(cmd.address, data) ? kStsRetNoErr : kStsHwErr;
}

uint8_t CSimController::CmdI2cLongWrite(const CSimCommand& cmd, std::vector<uint8_t>& data) {
  ISimI2cTarget* target = I2cTarget(cmd);
  return target && target->WriteRegisters(cmd.address, data) ? kStsRetNoErr : kStsHwErr;
}
