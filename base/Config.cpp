/*
 * Holds the process's one config.ini object and reads settings from it. LoadConfigIni must come
 * before the readers: the object starts empty, and until then they give their defaults.
 */
#include "base/Config.h"

#include "base/Trace.h"

CIniFile& ConfigIni() {
  static CIniFile s_config;
  return s_config;
}

std::string LoadConfigIni(const std::string& path) {
  // A fresh object: nothing of an earlier load (in a test's process) carries over.
  ConfigIni() = CIniFile(path);
  ConfigIni().Load();
  std::string problem = ConfigFileProblem(ConfigIni());
  // The problem text is complete by now, so the path and reason it quotes can go. The empty object
  // leaves no path for a later Save to write to.
  if (!problem.empty()) ConfigIni() = CIniFile();
  return problem;
}

std::string ConfigFileProblem(const CIniFile& config) {
  if (config.Failure().empty()) return {};
  return "config.ini \"" + config.GetPath() + "\" cannot be read: " + config.Failure() +
         "; nothing was changed";
}

std::string ConfigStopNote(const CIniFile& config) {
  if (config.StoppedAtLine() == 0) return {};
  return "config.ini \"" + config.GetPath() + "\", line " + std::to_string(config.StoppedAtLine()) +
         ": the line starts with the character " + std::to_string(config.StoppedAtChar()) +
         ", which is not printable ASCII; the reading stopped there, every key from that line on "
         "has its default, and the file is not written back";
}

int32_t ConfigInt(const char* key, int32_t defaultValue) {
  return ConfigIni().ReadInt(kConfigSection, key, defaultValue);
}

std::string ConfigString(const char* key, const char* defaultValue) {
  return ConfigIni().ReadString(kConfigSection, key, defaultValue);
}

void InitLogSettings() {
  // The cast keeps the bits: a LogCategory of "-1" or "0xFFFFFFFF" gives a mask with all 32 set.
  LogSettings().categoryMask =
      static_cast<uint32_t>(ConfigIni().ReadInt(kLogSection, "LogCategory", 0));
  LogSettings().traceOutput = 1;
}
