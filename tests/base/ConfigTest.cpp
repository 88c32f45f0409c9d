/*
 * Loads configuration text into the shared ConfigIni() object and checks the numbers, strings and
 * log settings read from it, restoring the log settings at the end.
 */
#include "base/Config.h"

#include <gtest/gtest.h>

#include "base/Trace.h"

TEST(Config, StationKeysAndLogSettingsComeFromTheProcessConfig) {
  CLogSettings saved = LogSettings();
  ConfigIni().Clear();
  ASSERT_TRUE(
      ConfigIni().LoadFromText("[Lumicarve Config]\r\nWait Time=010\r\nLib Type=1\r\nName=x y\r\n"
                               "[Lumicarve Log]\r\nLogCategory=0x3\r\n"));
  // Zeroed first, so the 1 expected below can only come from InitLogSettings.
  LogSettings().traceOutput = 0;
  InitLogSettings();
  EXPECT_EQ(LogSettings().categoryMask, 3u);
  EXPECT_EQ(LogSettings().traceOutput, 1);
  // The leading zero makes 010 octal, hence 8.
  EXPECT_EQ(ConfigInt("Wait Time", 5000), 8);
  EXPECT_EQ(ConfigInt("LogCategory", -1), -1);  // only section "Lumicarve Config" is read
  EXPECT_EQ(ConfigString("Name", ""), "x y");

  ConfigIni().Clear();
  InitLogSettings();
  EXPECT_EQ(LogSettings().categoryMask, 0u);
  EXPECT_EQ(ConfigInt("Wait Time", 5000), 5000);
  LogSettings() = saved;
}
