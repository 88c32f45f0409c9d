/*
 * Starts from the default option word and lets configuration keys and the chip switch single bits.
 */
#include "device/ResetSettings.h"

#include "base/Config.h"
#include "base/IniFile.h"

CResetSettings BuildResetSettings(const CIniFile& config, uint8_t chipInfo) {
  CResetSettings settings;
  uint32_t& word = settings.optionWord;
  if (config.ReadInt(kConfigSection, "ResetToCache", 1) == 0) word &= ~kOptRestart;
  if (config.ReadInt(kConfigSection, "Lib Type", 0) != 0) word |= kOptLibType;
  if (config.ReadInt(kConfigSection, "Normal Reset", 1) != 0) {
    settings.resetMode = 6;
  } else {
    // From the default 0x13, this branch gives 0x17 with mode 5.
    word |= kOptRomEntry2;
    settings.resetMode = 5;
  }
  settings.gpio = config.ReadInt(kConfigSection, "GPIO", 0) != 0;
  if (settings.gpio) word |= kOptGpio;
  // Applied last and independently of the reset mode, so chip 10 can combine this bit with mode 6.
  if (chipInfo == 10) word |= kOptRomEntry2;
  return settings;
}

CResetSettings BuildResetSettings(uint8_t chipInfo) {
  return BuildResetSettings(ConfigIni(), chipInfo);
}
