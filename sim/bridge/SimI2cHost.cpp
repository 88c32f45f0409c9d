/*
 * Routes each register access to the target attached at the slave address; a missing target and
 * one that refuses the access both give kNoAcknowledge, and success gives 0.
 */
#include "sim/bridge/SimI2cHost.h"

#include <span>

uint32_t CSimI2cHost::Read(uint8_t slave, uint16_t reg, uint8_t* buf, uint32_t len) {
  auto it = m_targets.find(slave);
  if (it == m_targets.end() || !it->second->ReadRegisters(reg, std::span<uint8_t>(buf, len)))
    return kNoAcknowledge;
  return 0;
}

uint32_t CSimI2cHost::Write(uint8_t slave, uint16_t reg, const uint8_t* data, uint32_t len) {
  auto it = m_targets.find(slave);
  if (it == m_targets.end() ||
      !it->second->WriteRegisters(reg, std::span<const uint8_t>(data, len)))
    return kNoAcknowledge;
  return 0;
}
