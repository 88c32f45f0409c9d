// The ChipInfo an image must fit at Start: the current catalogue entry's, or the 7309's for a
// camera taken as the 7309 behind the MIPI bridge.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/StationValues.h"
#include "device/ICTypeIni.h"
#include "device/IcRegisters.h"
#include "device/Station.h"

namespace {

namespace fs = std::filesystem;

std::string IcIni(const char* bus, int chipInfo) {
  return std::string("[Lumicarve Config]\r\nIc Name=ANY\r\nBus Type=") + bus +
         "\r\n[Camera_Register_00]\r\nICRegister1=0xFF\r\nICRegister2=0xFF\r\nChipInfo=" +
         std::to_string(chipInfo) + "\r\n";
}

TEST(BurnChipInfoTest, ASevenThreeZeroNineIsCheckedAgainstTheEntryOnTheMipiBus) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> iniFiles;  // none: the built-in texts
    int32_t memoryType;
    int expected;  // -1: the current entry's own
  } cases[] = {
      {"built-in, a USB camera", {}, 0, -1},
      // 255 in the five bits of an image header.
      {"built-in, a 7309", {}, 5, 31},
      {"external, a 7309", {{"A.INI", IcIni("USB", 12)}, {"B.INI", IcIni("MIPI", 0x77)}}, 5, 0x17},
      {"external, a USB camera",
       {{"A.INI", IcIni("USB", 12)}, {"B.INI", IcIni("MIPI", 0x77)}},
       0,
       -1},
      {"external, no entry on the MIPI bus", {{"A.INI", IcIni("USB", 12)}}, 5, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string pattern = (fs::temp_directory_path() / "lc_chipinfo_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    for (const auto& [name, text] : c.iniFiles)
      std::ofstream(fs::path(pattern) / name, std::ios::binary) << text;
    SetIcIniType(c.iniFiles.empty() ? 0 : 1);
    CStationEnvironment environment;
    environment.programDirectory = pattern;
    {
      CStation station(environment);
      station.InitStation();
      ASSERT_NE(station.Catalogue(), nullptr);
      // The current entry as a search leaves it: matched, with its ChipInfo.
      uint8_t current = 0;
      station.Catalogue()->ReadChipInfo(current);
      const std::string currentName = station.Catalogue()->CurrentName();
      const int32_t bus = station.BusTypeCode();
      station.SetMemoryTypeCode(c.memoryType);
      EXPECT_EQ(station.BurnChipInfo(), c.expected < 0 ? current : uint8_t(c.expected));
      if (c.memoryType == 5 && c.expected >= 0) {
        // Neither an image for a USB controller nor one without a configuration area fits.
        EXPECT_EQ(CheckFirmwareForController(12, station.BurnChipInfo()), 41715u);
        EXPECT_EQ(CheckFirmwareForController(0xFF, station.BurnChipInfo()), 41715u);
      }
      // Looking it up leaves the station's entry and bus as they were.
      EXPECT_EQ(station.Catalogue()->CurrentName(), currentName);
      EXPECT_EQ(station.Catalogue()->ChipInfo(), current);
      EXPECT_EQ(station.BusTypeCode(), bus);
    }
    fs::remove_all(pattern);
  }
  SetIcIniType(0);
}

}  // namespace
