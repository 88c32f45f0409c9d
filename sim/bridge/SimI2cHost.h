#pragma once

#include <cstdint>
#include <map>

#include "platform/I2cHost.h"
#include "platform/SystemError.h"
#include "sim/controller/SimI2cTarget.h"

// The host computer's I2C controller with simulated devices on its bus: a MIPI bridge
// wired to the host directly. A slave without a device does not acknowledge.
class CSimI2cHost final : public II2cHost {
 public:
  static constexpr uint32_t kNoAcknowledge = kSysSemTimeout;

  void Attach(uint8_t slave, ISimI2cTarget* target) { m_targets[slave] = target; }

  uint32_t Read(uint8_t slave, uint16_t reg, uint8_t* buf, uint32_t len) override;
  uint32_t Write(uint8_t slave, uint16_t reg, const uint8_t* data, uint32_t len) override;

 private:
  std::map<uint8_t, ISimI2cTarget*> m_targets;
};
