#pragma once

#include "base/IniFile.h"

// The station's config.ini, loaded at start-up and saved at exit; every layer reads its
// keys through it when the operation that needs them runs.
CIniFile& ConfigIni();

inline constexpr const char* kConfigSection = "Lumicarve Config";
inline constexpr const char* kLogSection = "Lumicarve Log";

// Makes ConfigIni() the station's config.ini at path and reads it. Empty when it was read, or
// when there is none (every key then has its default); else the text that refuses it, naming
// the file and the reason: the program must then stop without changing anything, since going
// on with the defaults would burn with settings the station did not ask for.
std::string LoadConfigIni(const std::string& path);
// The same text for a config.ini object that has been loaded; empty when its load succeeded.
std::string ConfigFileProblem(const CIniFile& config);
// For a config.ini whose reading stopped at a line that starts with a character other than
// printable ASCII: which file and which line, and what that means; empty otherwise.
std::string ConfigStopNote(const CIniFile& config);

// Reads a key of section "Lumicarve Config".
int32_t ConfigInt(const char* key, int32_t defaultValue);
std::string ConfigString(const char* key, const char* defaultValue);

// Start-up's log settings: the category mask from "LogCategory" of section "Lumicarve Log"
// (default 0, which silences the prefixed trace lines) and the trace output switched on.
void InitLogSettings();
