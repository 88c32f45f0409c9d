#include "base/Config.h"

#include "base/Trace.h"

CIniFile& ConfigIni() {
  static CIniFile s_config;
  return s_config;
}

int32_t ConfigInt(const char* key, int32_t defaultValue) {
  return ConfigIni().ReadInt(kConfigSection, key, defaultValue);
}

std::string ConfigString(const char* key, const char* defaultValue) {
  return ConfigIni().ReadString(kConfigSection, key, defaultValue);
}

void InitLogSettings() {
  LogSettings().categoryMask =
      static_cast<uint32_t>(ConfigIni().ReadInt(kLogSection, "LogCategory", 0));
  LogSettings().traceOutput = 1;
}
