/*
 * Holds the built-in controller catalogue to a hand-kept table: the texts are read back key by
 * key, then searched by register pair, chip number and name. A row's position in the table is the
 * catalogue index that selections and lookups take and return, so the order of the rows is under
 * test as well as their values. Most tests build their own catalogue object, because a selection
 * or match stays in it and would colour the next check. The last test runs the search with a
 * caller that may turn matches down, and looks at which entry stays loaded.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "device/BuiltinIcIni.h"
#include "device/BuiltinIcTypes.h"
#include "device/ICTypeIni.h"
#include "device/IcTypeNames.h"

namespace {

// The controllers the station supports, as the built-in IC INIs must describe them.
struct Row {
  // Also the entry's listed name once ".INI" is added: row 0 is listed as "VTX7368/7372.INI".
  const char* displayName;
  int number;
  // Can differ from the display name: "VTX7319/7383" reads back as "VTX7383".
  const char* icName;
  const char* memory;
  // 0 is USB, 1 PCIE and 2 MIPI, as the bus type test below pins down.
  int32_t bus;
  // One pair for each register section; a device matches the entry when it carries any one of
  // them.
  std::vector<CIcRegisters> registers;
  uint8_t chipInfo;
  int32_t configAddress, configSize, tagAddress;
};

// Row order matters: the tests below name rows by number, such as 9 for the 7399 and 13 for the
// 7309, and the 7399 must stay ahead of the 7309 because they share a register pair. A row put in
// the middle shifts those numbers.
const std::vector<Row> kTable = {
    {"VTX7368/7372", 2000, "VTX7372", "FLASH", 0, {{0x00, 0xD0}}, 12, 0xEE00, 512, 0xEFFE},
    {"VTX7375D", 2001, "VTX7375D", "FLASH", 0, {{0x00, 0x40}}, 6, 0xF000, 512, 0xFFEE},
    {"VTX7324", 2002, "VTX7324", "FLASH", 0, {{0x00, 0x50}}, 2, 0xE800, 512, 0xEFEE},
    {"VTX7316", 2003, "VTX7316", "FLASH", 0, {{0x00, 0xA0}}, 8, 0xE800, 512, 0xEFEE},
    {"VTX7319/7383", 2004, "VTX7383", "FLASH", 0, {{0x00, 0xB0}}, 9, 0xE800, 512, 0xEFEE},
    {"VTX7348", 2005, "VTX7348", "FLASH", 0, {{0x00, 0x60}}, 10, 0x18000, 512, 0x17FEE},
    {"VTX7331/7390/7327", 2006, "VTX7390", "FLASH", 0, {{0x00, 0xC0}}, 11, 0xEE00, 512, 0xEFEE},
    {"VTX7345/7390B/7327B",
     2007,
     "VTX7345",
     "FLASH",
     0,
     {{0x00, 0xF0}, {0x00, 0xE0}},
     13,
     0xEE00,
     512,
     0xEFFE},
    {"VTX7352", 2008, "VTX7352", "FLASH", 0, {{0x10, 0x00}}, 14, 0xAE00, 512, 0xEFFE},
    {"VTX7399/0417C",
     2009,
     "VTX7399",
     "FLASH",
     0,
     {{0xFF, 0xFF}, {0x10, 0x10}},
     15,
     0xAE00,
     512,
     0x1EFFE},
    {"VTX7387", 2010, "VTX7387", "FLASH", 0, {{0x10, 0x30}}, 16, 0xAE00, 512, 0x0FFE},
    {"VTX7357", 2011, "VTX7357", "EEPROM16", 0, {{0x00, 0x30}}, 3, 0x0000, 8192, 0x0000},
    {"VTX7393/7378", 2012, "VTX7393", "FLASH", 0, {{0x10, 0x60}}, 18, 0xAE00, 512, 0x0FFE},
    {"VTX7309", 2013, "VTX7309", "FLASH", 2, {{0xFF, 0xFF}}, 255, 0, 0, 0},
    {"VTX7364", 2014, "VTX7364", "EEPROM16", 0, {{0x10, 0x80}}, 19, 0x0000, 8192, 0x0000},
    {"VTX7305", 2015, "VTX7305", "FLASH", 0, {{0x10, 0x90}}, 20, 0xAE00, 512, 0x0FFE},
    {"VTX7321", 2016, "VTX7321", "FLASH", 0, {{0x10, 0xC0}}, 22, 0xAE00, 512, 0x0FFE},
    {"VTX7314", 2017, "VTX7314", "FLASH", 0, {{0x10, 0xA0}}, 23, 0xAE00, 512, 0x0FFE},
    {"VTX7336", 2018, "VTX7336", "FLASH", 0, {{0x20, 0x00}}, 25, 0xAE00, 512, 0x0FFE},
};

TEST(BuiltinCatalogue, EveryEntryCarriesItsTableValues) {
  // Stops the test on a mismatch, since the loop uses one index for both lists.
  ASSERT_EQ(BuiltinIcEntries().size(), kTable.size());
  // The folder does not exist, so the entries counted here cannot come from files in it.
  CICTypeIni catalogue(false, "/nonexistent");
  EXPECT_EQ(catalogue.EntryCount(), static_cast<int>(kTable.size()));
  for (size_t i = 0; i < kTable.size(); ++i) {
    const Row& row = kTable[i];
    SCOPED_TRACE(row.displayName);
    EXPECT_STREQ(BuiltinIcEntries()[i].displayName, row.displayName);
    EXPECT_EQ(BuiltinIcEntries()[i].number, row.number);

    ASSERT_EQ(catalogue.SelectByIndex(static_cast<int>(i)), 1);
    // 7 is no bus code, so a read that leaves the variable untouched fails the comparison.
    int32_t bus = 7;
    catalogue.ReadCurrentKeys(bus);
    EXPECT_EQ(bus, row.bus);
    EXPECT_EQ(catalogue.IcName(), row.icName);
    uint8_t chip = 0;
    catalogue.ReadChipInfo(chip);
    EXPECT_EQ(chip, row.chipInfo);
    // No row holds -1, so a value that was never written cannot pass for a correct one, not even
    // for the 7309 with its zeros.
    int32_t address = -1, size = -1, tag = -1;
    EXPECT_TRUE(catalogue.ReadVendorInfo("ConfigAddress", address));
    EXPECT_TRUE(catalogue.ReadVendorInfo("ConfigSize", size));
    EXPECT_TRUE(catalogue.ReadVendorInfo("TagAddress", tag));
    EXPECT_EQ(address, row.configAddress);
    EXPECT_EQ(size, row.configSize);
    EXPECT_EQ(tag, row.tagAddress);

    std::optional<CIcTypeInfo> info = BuiltinIcTypeInfo(static_cast<int>(i));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->memoryType, row.memory);
    EXPECT_TRUE(MemoryTypeCodeOf(info->memoryType));
    EXPECT_EQ(info->registers, row.registers);
    // The keys this edition does not read are there all the same.
    for (const char* key : {"Project Type", "Def Bin", "Vendor Info"})
      EXPECT_NE(catalogue.ReadString("Lumicarve Config", key, ""), "") << key;
    // The default is empty, so a missing key shows up as an empty string.
    for (const char* key : {"PPAddress", "FlashSize", "CodeSize"})
      EXPECT_NE(catalogue.ReadString("Vendor Info M1", key, ""), "") << key;
    EXPECT_GE(catalogue.FindSection("Property Config"), 0);
    // The camera section's name follows the bus; the 7309 is the one row on bus 2.
    EXPECT_GE(catalogue.FindSection(row.bus == 2 ? "Camera_MIPI_01" : "Camera_USB_01"), 0);
  }
}

// What a search over all entries finds: the first entry, in table order, with a register
// section carrying the registers, each tried on a freshly built catalogue.
int Search(uint8_t reg1, uint8_t reg2, uint8_t* chipInfo = nullptr) {
  for (int i = 0; i < CICTypeIni(false, "").EntryCount(); ++i) {
    CICTypeIni catalogue(false, "");
    catalogue.ListEntries();
    if (catalogue.SelectAndMatch(i, reg1, reg2)) {
      EXPECT_EQ(catalogue.MatchedRegister1(), reg1);
      EXPECT_EQ(catalogue.MatchedRegister2(), reg2);
      // Written on a match alone; after a failed search the caller's value is unchanged.
      if (chipInfo) *chipInfo = catalogue.ChipInfo();
      return i;
    }
  }
  return -1;
}

TEST(BuiltinCatalogue, SearchFindsEachControllerByItsRegisters) {
  for (size_t i = 0; i < kTable.size(); ++i) {
    // Each pair must lead back to its own row: the 7345 is found as row 7 by 0x00, 0xF0 and by
    // 0x00, 0xE0.
    for (const CIcRegisters& regs : kTable[i].registers) {
      SCOPED_TRACE(kTable[i].displayName);
      uint8_t chip = 0;
      int found = Search(regs.reg1, regs.reg2, &chip);
      // (0xFF, 0xFF) is carried by the 7399 and by the 7309; the 7399 comes first.
      int expected = (regs == CIcRegisters{0xFF, 0xFF}) ? 9 : static_cast<int>(i);
      EXPECT_EQ(found, expected);
      // Compared with the row found, not the row searched for: the 7309's pair yields the 7399's
      // 15, not 255.
      EXPECT_EQ(chip, kTable[expected].chipInfo);
    }
  }
  EXPECT_EQ(Search(0xF0, 0xF0), -1) << "a failed identification read matches nothing";
  EXPECT_EQ(Search(0x00, 0x00), -1) << "no device open matches nothing";
}

TEST(BuiltinCatalogue, CheckFirmwareUsesTheMatchedChipInfo) {
  CICTypeIni catalogue(false, "");
  ASSERT_EQ(catalogue.SelectAndMatch(3, 0x00, 0xA0), 1);  // VTX7316, ChipInfo 8
  EXPECT_EQ(catalogue.CheckFirmware(8), 0u);
  EXPECT_EQ(catalogue.CheckFirmware(9), 0u);
  // 41715 is the refusal. ChipInfo 8 and 9 accept each other's images, while 12 fits neither.
  EXPECT_EQ(catalogue.CheckFirmware(12), 41715u);
  ASSERT_EQ(catalogue.SelectAndMatch(4, 0x00, 0xB0), 1);  // VTX7383, ChipInfo 9
  EXPECT_EQ(catalogue.CheckFirmware(8), 0u);
  // Selecting another entry forgets the match: nothing fits until the next one.
  EXPECT_EQ(catalogue.SelectAndMatch(0, 0x00, 0xB0), 0);
  // Row 0 carries 0x00, 0xD0, so the pair fails and the 9 matched just before drops to 0.
  EXPECT_EQ(catalogue.ChipInfo(), 0);
}

TEST(BuiltinCatalogue, SelectionEdges) {
  CICTypeIni catalogue(false, "");
  catalogue.ListEntries();
  ASSERT_EQ(catalogue.Entries().size(), kTable.size());
  EXPECT_EQ(catalogue.Entries()[0], "VTX7368/7372.INI");

  // The initial name is no display name, so the station starts on the default row 0.
  EXPECT_EQ(catalogue.CurrentName(), "FFU_VTX7368/7372.INI");
  // Returns 1 although the current name is not in the list.
  ASSERT_EQ(catalogue.SelectCurrent(), 1);
  catalogue.ReadIcName();
  EXPECT_EQ(catalogue.IcName(), "VTX7372");

  // Valid indexes run from 0 to the row count less one, so this is the first one past the end.
  EXPECT_EQ(catalogue.SelectByIndex(static_cast<int>(kTable.size())), 0);
  EXPECT_EQ(catalogue.SelectByIndex(-1), 0);
  EXPECT_TRUE(catalogue.SectionNames().empty()) << "an index past the end loads nothing";
  catalogue.ReadIcName();
  // The name read from row 0 must not survive the failed selection.
  EXPECT_EQ(catalogue.IcName(), "");
  // A failed read must leave the caller's variable alone, so it starts with a recognisable value.
  int32_t address = 0x1234;
  EXPECT_FALSE(catalogue.ReadVendorInfo("ConfigAddress", address));
  EXPECT_EQ(address, 0x1234);
}

TEST(BuiltinCatalogue, BusTypeKeepsItsValueForUnknownNames) {
  struct {
    const char* text;
    int32_t expected;
  } const cases[] = {
      {"[Lumicarve Config]\nBus Type=MIPI\n", 2},   {"[Lumicarve Config]\nBus Type=PCIE\n", 1},
      {"[Lumicarve Config]\nBus Type=USB\n", 0},    {"[Lumicarve Config]\nBus Type=SPI\n", 5},
      {"[Lumicarve Config]\nBus Type=mipi\n", 5},   {"[Lumicarve Config]\nBus Type= USB\n", 5},
      {"[Lumicarve Config]\nIc Name=VTX7364\n", 5},
  };
  for (const auto& c : cases) {
    CICTypeIni catalogue(false, "");
    ASSERT_TRUE(catalogue.LoadFromText(c.text));
    // 5 stands for no bus, so an expected 5 means the value was kept. Names match exactly: lower
    // case, a leading blank, an unknown name or a missing key all leave it.
    int32_t bus = 5;
    catalogue.ReadCurrentKeys(bus);
    EXPECT_EQ(bus, c.expected) << c.text;
  }
}

TEST(BuiltinCatalogue, LookupsForToolsAndTheSimulator) {
  struct {
    const char* name;
    std::optional<int> row;
  } const byName[] = {
      {"VTX7368/7372", 0}, {"vtx7372", 0},  {"VTX7399/0417c", 9},
      {"VTX7399", 9},      {"vtx7309", 13}, {"VTX7368", std::nullopt},
      {"", std::nullopt},
  };
  // Either the whole display name or the IC name matches, in any letter case; "VTX7368" is just a
  // part of a display name and finds nothing.
  for (const auto& c : byName) EXPECT_EQ(FindBuiltinIcType(c.name), c.row) << c.name;

  struct {
    uint8_t chip;
    std::optional<int> row;
  } const byChip[] = {
      {12, 0}, {8, 3}, {9, 4}, {255, 13}, {25, 18}, {99, std::nullopt},
  };
  for (const auto& c : byChip) EXPECT_EQ(FindBuiltinIcTypeForChip(c.chip), c.row) << int(c.chip);
}

}  // namespace

namespace {

// The caller's test decides whether a register match is taken; a refusal sends the search on to
// later entries.
TEST(BuiltinCatalogue, SearchLeavesTheAcceptedOrTheLastEntryLoaded) {
  struct {
    const char* what;
    CIcRegisters regs;
    int rejectFirst;  // matches the caller turns down before accepting
    int found;
    // Without an accepted match this is the last row's name, as the search has gone through the
    // whole table.
    const char* icNameLeft;
  } const cases[] = {
      {"first match accepted", {0xFF, 0xFF}, 0, 9, "VTX7399"},
      {"7399 image check fails, the 7309 is tried next", {0xFF, 0xFF}, 1, 13, "VTX7309"},
      {"every match turned down", {0xFF, 0xFF}, 2, -1, "VTX7336"},
      {"no match", {0xF0, 0xF0}, 0, -1, "VTX7336"},
  };
  for (const auto& c : cases) {
    auto catalogue = std::make_unique<CICTypeIni>(false, "");
    int rejections = c.rejectFirst;
    int found = SearchIcEntries(catalogue, c.regs.reg1, c.regs.reg2,
                                [&](CICTypeIni&) { return rejections-- <= 0; });
    EXPECT_EQ(found, c.found) << c.what;
    // The search receives the owning pointer itself, so it must still hold a catalogue before the
    // name is read.
    ASSERT_TRUE(catalogue) << c.what;
    catalogue->ReadIcName();
    EXPECT_EQ(catalogue->IcName(), c.icNameLeft) << c.what;
  }
}

}  // namespace
