/*
 * Checks that BuildResetSettings turns configuration keys and the ChipInfo into an option word, a
 * reset mode and a GPIO flag.
 */
#include <gtest/gtest.h>

#include "base/IniFile.h"
#include "device/ResetSettings.h"

namespace {

struct SettingsCase {
  const char* what;
  const char* keys;  // lines of section "Lumicarve Config"
  uint8_t chipInfo;
  uint32_t optionWord;
  uint8_t resetMode;
  bool gpio;
};

// Starting from 0x13, ResetToCache=0 clears 0x01, Lib Type 1 or 2 adds 0x08 and a nonzero GPIO
// adds 0x20. Normal Reset=0 and ChipInfo 10 add the same 0x04, but only the former lowers the mode
// to 5. All together give 0x3E.
const SettingsCase kSettingsCases[] = {
    {"all keys missing", "", 0, 0x13, 6, false},
    {"no restart after operations", "ResetToCache=0\n", 0, 0x12, 6, false},
    {"camera stack", "Lib Type=2\n", 0, 0x1B, 6, false},
    {"reset other than normal", "Normal Reset=0\n", 0, 0x17, 5, false},
    {"GPIO drives the protection", "GPIO=1\n", 0, 0x33, 6, true},
    {"the 7348 always enters with parameter 2", "", 10, 0x17, 6, false},
    {"everything", "ResetToCache=0\nLib Type=1\nNormal Reset=0\nGPIO=5\n", 10, 0x3E, 5, true},
};

TEST(ResetSettingsTest, OptionWordResetModeAndGpioFromTheConfiguration) {
  for (const SettingsCase& c : kSettingsCases) {
    SCOPED_TRACE(c.what);
    CIniFile config;
    config.LoadFromText(std::string("[Lumicarve Config]\n") + c.keys + "Unrelated=1\n");
    const CResetSettings settings = BuildResetSettings(config, c.chipInfo);
    EXPECT_EQ(settings.optionWord, c.optionWord);
    EXPECT_EQ(settings.resetMode, c.resetMode);
    EXPECT_EQ(settings.gpio, c.gpio);
  }
}

}  // namespace
