#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/IcRegisters.h"

class CIniFile;

// What an IC INI says about its controller, read in one go for tools and the simulated
// station (the burn itself reads the keys through CICTypeIni as it needs them).
struct CIcTypeInfo {
  std::string displayName;              // built-in entries only
  std::string icName;                   // "Ic Name"
  std::string memoryType;               // "Memory Type" text ("FLASH", "EEPROM16", ...)
  std::string busType;                  // "Bus Type" text ("USB", "MIPI", ...)
  std::vector<CIcRegisters> registers;  // the register sections present, in index order
  uint8_t chipInfo = 0;                 // ChipInfo of "Camera_Register_00"
  int32_t configAddress = 0;
  int32_t configSize = 0;
  int32_t tagAddress = 0;
};

CIcTypeInfo ReadIcTypeInfo(const CIniFile& ini);

// Row `index` of the built-in table; nullopt past its end.
std::optional<CIcTypeInfo> BuiltinIcTypeInfo(int index);

// The built-in row whose display name ("VTX7368/7372") or "Ic Name" ("VTX7372") is `name`,
// ignoring case.
std::optional<int> FindBuiltinIcType(std::string_view name);

// The built-in row for images carrying chip identifier `chip`: the first whose ChipInfo equals
// it, else the first it fits (8 and 9 share images).
std::optional<int> FindBuiltinIcTypeForChip(uint8_t chip);
