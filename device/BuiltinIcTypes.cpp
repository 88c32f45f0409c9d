/*
 * Turns embedded INI texts into controller descriptions and searches the built-in table by name or
 * chip identifier. Nothing is cached: each lookup of a row parses its INI text again, and the
 * searches do so row by row until one matches. The index they return is the one BuiltinIcTypeInfo
 * takes.
 */
#include "device/BuiltinIcTypes.h"

#include <cctype>
#include <cstdio>

#include "device/BuiltinIcIni.h"
#include "device/ICTypeIni.h"

static bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values other than EOF, hence the casts to unsigned char.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

CIcTypeInfo ReadIcTypeInfo(const CIniFile& ini) {
  CIcTypeInfo info;
  info.icName = ini.ReadString("Lumicarve Config", "Ic Name", "");
  info.memoryType = ini.ReadString("Lumicarve Config", "Memory Type", "");
  info.busType = ini.ReadString("Lumicarve Config", "Bus Type", "");
  for (int i = 0; i < CICTypeIni::kRegisterSections; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Camera_Register_%02X", i);
    int section = ini.FindSection(name);
    // A gap in the numbering is skipped, not filled: with only sections 00 and 02 present, section
    // 02 becomes registers[1].
    if (section < 0) continue;
    info.registers.push_back({static_cast<uint8_t>(ini.ReadInt(section, "ICRegister1", 0)),
                              static_cast<uint8_t>(ini.ReadInt(section, "ICRegister2", 0))});
  }
  info.chipInfo = static_cast<uint8_t>(ini.ReadInt("Camera_Register_00", "ChipInfo", 0));
  info.configAddress = ini.ReadInt("Vendor Info M1", "ConfigAddress", 0);
  info.configSize = ini.ReadInt("Vendor Info M1", "ConfigSize", 0);
  info.tagAddress = ini.ReadInt("Vendor Info M1", "TagAddress", 0);
  return info;
}

std::optional<CIcTypeInfo> BuiltinIcTypeInfo(int index) {
  auto rows = BuiltinIcEntries();
  if (index < 0 || index >= static_cast<int>(rows.size())) return std::nullopt;
  CIniFile ini;
  ini.LoadFromText(BuiltinIcIniText(rows[index].number));
  CIcTypeInfo info = ReadIcTypeInfo(ini);
  info.displayName = rows[index].displayName;
  return info;
}

std::optional<int> FindBuiltinIcType(std::string_view name) {
  auto rows = BuiltinIcEntries();
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    // The display name is compared first, so a match on it needs no INI parse. The index is within
    // the table, so the optional holds a value.
    if (SameIgnoringCase(name, rows[i].displayName) ||
        SameIgnoringCase(name, BuiltinIcTypeInfo(i)->icName))
      return i;
  }
  return std::nullopt;
}

std::optional<int> FindBuiltinIcTypeForChip(uint8_t chip) {
  // Exact matches get a full pass of their own. In a single pass for chip 9, an earlier row with
  // ChipInfo 8 could win over a later row with 9.
  const int count = static_cast<int>(BuiltinIcEntries().size());
  for (int i = 0; i < count; ++i) {
    if (BuiltinIcTypeInfo(i)->chipInfo == chip) return i;
  }
  for (int i = 0; i < count; ++i) {
    if (ChipInfoFits(chip, BuiltinIcTypeInfo(i)->chipInfo)) return i;
  }
  return std::nullopt;
}
