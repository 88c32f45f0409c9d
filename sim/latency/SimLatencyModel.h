#pragma once

#include <cstdint>
#include <string_view>

#include "sim/controller/SimController.h"
#include "sim/controller/SimEeprom.h"
#include "sim/controller/SimMtp.h"
#include "sim/controller/SimOtp.h"
#include "sim/controller/SimSpiFlash.h"

// One SPI NOR part: its size and how long its instructions keep write-in-progress set.
struct CSimFlashPart {
  std::string_view name;
  uint32_t size;
  CSimSpiFlashTiming timing;
};

// The parts the simulated station fits, smallest first.
inline constexpr CSimFlashPart kSimFlashParts[] = {
    // 512 Kbit: 16 sectors of 45 ms, a chip erase of about 0.8 s.
    {"512 Kbit", 64 * 1024, {600, 45'000, 800'000, 5'000}},
    {"1 Mbit", 128 * 1024, {700, 45'000, 1'600'000, 5'000}},
    // An older, slower part: 1.5 ms per page.
    {"2 Mbit", 256 * 1024, {1'500, 60'000, 3'000'000, 10'000}},
};

// The smallest part that holds `size` bytes (the largest when none does).
const CSimFlashPart& SimFlashPartFor(uint32_t size);

// How long the simulated camera takes for what it does, on the virtual clock. Every figure is
// a typical value of the hardware it stands for (docs/performance.md gives each source).
struct CSimLatencyModel {
  // One high-speed control transfer: setup, status and the host controller's scheduling.
  uint32_t transferUs = 250;
  // Its data stage: 64-byte packets in the control share of each 125 us microframe.
  uint32_t transferNsPerByte = 150;
  // The controller's I2C engine at 400 kHz: nine clocks per byte.
  uint32_t i2cNsPerByte = 22'500;
  // A 24C64-class EEPROM: a page write of up to 32 bytes takes 5 ms.
  uint32_t eepromPageSize = 32;
  uint32_t eepromWriteCycleUs = 5'000;
  uint32_t mtpWriteUsPerByte = 20;
  uint32_t otpProgramUsPerByte = 10;
  // After a reset the camera drops off at once; the hub reports it gone after leaveBusUs. It
  // comes back once its code has booted, and the host then enumerates it.
  uint32_t leaveBusUs = 50'000;
  uint32_t cameraBootUs = 200'000;
  uint32_t hostEnumerationUs = 300'000;
  // A command through the MIPI bridge's mailbox: written, run by the 7309, read back.
  uint32_t bridgeTurnaroundUs = 1'000;

  uint32_t ReturnToBusUs() const { return cameraBootUs + hostEnumerationUs; }
  uint32_t ReenumerationUs() const { return leaveBusUs + ReturnToBusUs(); }
  // A control transfer carrying `bytes` in its data stage.
  uint64_t TransferUs(uint32_t bytes) const {
    return transferUs + uint64_t(bytes) * transferNsPerByte / 1000;
  }
  uint64_t I2cUs(uint32_t bytes) const { return uint64_t(bytes) * i2cNsPerByte / 1000; }

  // The controller's transfers, its bus timing and re-enumeration under this model.
  void Apply(CSimControllerConfig& config) const;
  void Apply(CSimController& controller) const;
  // A flash of `size` bytes with the timing of the part of that size.
  CSimSpiFlashConfig Flash(uint32_t size) const;
  CSimEepromConfig Eeprom(CSimEepromConfig config) const;
  CSimMtpConfig Mtp() const;
  CSimOtpConfig Otp() const;
};

const CSimLatencyModel& DefaultSimLatencyModel();
