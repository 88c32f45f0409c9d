#pragma once

#include <cstdint>

class CIniFile;

// The station option word: what the storage sequences do around a write.
enum StationOption : uint32_t {
  kOptRestart = 0x01,      // restart the camera on its new code after an operation
  kOptBlankCheck = 0x02,   // blank-check the storage after the erase
  kOptRomEntry2 = 0x04,    // enter the ROM code with parameter 2
  kOptLibType = 0x08,      // the camera is reached through the camera stack
  kOptWriteVerify = 0x10,  // write, verify and tag
  kOptGpio = 0x20,         // drive the EEPROM's write protection through the GPIO
};

// The station reset settings, rebuilt before each operation.
struct CResetSettings {
  uint32_t optionWord = kOptRestart | kOptBlankCheck | kOptWriteVerify;
  // 6 for a normal reset, 5 otherwise; 0 until the settings are first built.
  uint8_t resetMode = 0;
  bool gpio = false;
};

// From the keys of section "Lumicarve Config" and the current controller's ChipInfo.
CResetSettings BuildResetSettings(const CIniFile& config, uint8_t chipInfo);
// The same from config.ini.
CResetSettings BuildResetSettings(uint8_t chipInfo);
