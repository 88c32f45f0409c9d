// config.ini and the IC INI files over arbitrary text: the load, the key look-ups the station
// makes, the reading of a controller's IC INI and the register matching of the catalogue.
// Byte 0 gives the two register values to match; the rest is the file.

#include <string>

#include "base/IniFile.h"
#include "device/BuiltinIcIni.h"
#include "device/BuiltinIcTypes.h"
#include "device/ICTypeIni.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/FuzzTargets.h"

int FuzzIniFile(const uint8_t* data, size_t size) {
  CFuzzInput in(data, size);
  const uint8_t pick = in.Byte();
  const std::string text = FuzzText(in.Rest());

  CIniFile config;
  config.LoadFromText(text);
  FuzzCheck(config.SectionNames().size() < text.size() + 1);
  for (const char* key : {"Lib Type", "Ini Type", "ResetToCache", "SN Position", "Cameras"}) {
    for (const char* section : {"Lumicarve Config", "Lumicarve Simulator", "Lumicarve Log"}) {
      const int index = config.FindSection(section);
      const std::string value = config.ReadString(section, key, "-");
      // A key that is found reads the same by section name and by index.
      if (index >= 0) FuzzCheck(config.ReadString(index, key, "-") == value);
      config.ReadInt(section, key, 7);
      IniStringToInt(value);
    }
  }
  config.WriteString("Lumicarve Config", "Lib Type", text.substr(0, 8), true);
  FuzzCheck(config.ReadString("Lumicarve Config", "Lib Type", "-") == text.substr(0, 8));

  CICTypeIni catalogue(false);
  catalogue.LoadFromText(text);
  int32_t bus = 0;
  catalogue.ReadCurrentKeys(bus);
  uint8_t chip = 0;
  catalogue.ReadChipInfo(chip);
  catalogue.MatchRegisters(uint8_t(pick & 0xF0), uint8_t(pick << 4));
  catalogue.CheckFirmware(pick);
  int32_t value = 0;
  catalogue.ReadVendorInfo("VID", value);
  const CIcTypeInfo info = ReadIcTypeInfo(catalogue);
  FuzzCheck(info.registers.size() <= size_t(CICTypeIni::kRegisterSections));
  return 0;
}

std::vector<std::vector<uint8_t>> IniFileSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  auto add = [&](uint8_t pick, std::string_view text) {
    std::vector<uint8_t> seed = {pick};
    seed.insert(seed.end(), text.begin(), text.end());
    seeds.push_back(std::move(seed));
  };
  add(0x00,
      "[Lumicarve Config]\r\nLib Type=0\r\nIni Type=1\r\nResetToCache=0x1\r\n\r\n"
      "[Lumicarve Simulator]\r\nCameras=VTX7372, VTX7357:eeprom8\r\n;note\r\n");
  add(0x12, "[Lumicarve Log]\nLogCategory=-017\n[empty]\nkey\n=value\n");
  for (const CBuiltinIcIniText& builtin : BuiltinIcIniTexts()) add(0x36, builtin.text);
  return seeds;
}
