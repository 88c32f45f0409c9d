// The ChipInfo an image must fit at Start: the current catalogue entry's, or the 7309's for a
// camera taken as the 7309 behind the MIPI bridge; and Start's check of a 7309's image.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/StationValues.h"
#include "base/StatusCodes.h"
#include "device/ICTypeIni.h"
#include "device/IcRegisters.h"
#include "device/Station.h"
#include "image/ImageBuilder.h"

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
      {"built-in, a 7309", {}, 5, 255},
      {"external, a 7309", {{"A.INI", IcIni("USB", 12)}, {"B.INI", IcIni("MIPI", 0x77)}}, 5, 0x77},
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
        // An image for a USB controller does not fit; one whose header carries the ChipInfo
        // in its five bits does.
        EXPECT_EQ(CheckFirmwareForController(12, station.BurnChipInfo()), 41715u);
        EXPECT_EQ(CheckFirmwareForController(c.expected & 0x1F, station.BurnChipInfo()), 0u);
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

// Start on a camera taken as the 7309: its image is never a configuration area of its own, so
// one without any (chip identifier 0xFF) fits the 7309's ChipInfo 255, as one whose header
// carries 31 does; an image for another controller is still refused.
TEST(BurnChipInfoTest, StartTakesASevenThreeZeroNineImageWithOrWithoutAConfigurationArea) {
  std::string dir = (fs::temp_directory_path() / "lc_start7309_XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const CImageLayout atStart{0, 512, 0, 0xFF, "VTX7309"};
  std::vector<uint8_t> code(8192);
  for (size_t i = 0; i < code.size(); ++i) code[i] = uint8_t(i * 5 + 1);
  const struct {
    const char* file;
    std::vector<uint8_t> image;
    uint32_t status;
  } cases[] = {
      {"code.vxf", code, 0},
      {"header31.vxf", CImageBuilder(atStart, 0xFF).StorageKind(0x55).ImageSize(8192).Build(), 0},
      {"usb.vxf", CImageBuilder(atStart, 12).StorageKind(0x55).ImageSize(8192).Build(),
       kFirmwareIsNotForTheDevice},
  };
  SetIcIniType(0);
  SetEditionValue(2);
  CStationEnvironment environment;
  environment.programDirectory = dir;
  CStation station(environment);
  station.InitStation();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::ofstream(fs::path(dir) / c.file, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.image.data()), std::streamsize(c.image.size()));
    station.SetMemoryTypeCode(5);
    EXPECT_EQ(station.PrepareBurn((fs::path(dir) / c.file).string()), c.status);
    EXPECT_EQ(station.MemoryTypeCode(), 5);
  }
  fs::remove_all(dir);
}

}  // namespace
