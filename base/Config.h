#pragma once

#include "base/IniFile.h"

// The station's config.ini, loaded at start-up and saved at exit; every layer reads its
// keys through it when the operation that needs them runs.
CIniFile& ConfigIni();

inline constexpr const char* kConfigSection = "Lumicarve Config";
inline constexpr const char* kLogSection = "Lumicarve Log";

// Reads a key of section "Lumicarve Config".
int32_t ConfigInt(const char* key, int32_t defaultValue);
std::string ConfigString(const char* key, const char* defaultValue);

// Start-up's log settings: the category mask from "LogCategory" of section "Lumicarve Log"
// (default 0, which silences the prefixed trace lines) and the trace output switched on.
void InitLogSettings();
