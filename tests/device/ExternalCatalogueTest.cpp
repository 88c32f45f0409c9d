/*
 * Tests the catalogue that reads IC definitions from INI files in a program directory. Each test
 * writes its files, calls ListEntries, often through Listed(), and then selects or matches
 * entries. ListEntries has to come first, and again after a file is removed, because the
 * selections work on the entries it found.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "device/ICTypeIni.h"

namespace {

namespace fs = std::filesystem;

// reg2 fills both ICRegister2 and ChipInfo, so after a match ChipInfo shows which file matched:
// IcIni("ONLY", 7) matches registers 0x10 and 7 and gives 7.
std::string IcIni(const char* icName, int reg2) {
  return std::string("[Lumicarve Config]\r\nIc Name=") + icName +
         "\r\nBus Type=USB\r\n[Camera_Register_00]\r\nICRegister1=0x10\r\nICRegister2=" +
         std::to_string(reg2) + "\r\nChipInfo=" + std::to_string(reg2) + "\r\n";
}

// A program directory of its own for each test.
class ExternalCatalogue : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "lc_catalogue_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { fs::remove_all(m_dir); }

  void Write(const std::string& name, const std::string& text) {
    std::ofstream(m_dir / name, std::ios::binary) << text;
  }

  CICTypeIni Listed() {
    CICTypeIni catalogue(true, m_dir.string());
    catalogue.ListEntries();
    return catalogue;
  }

  fs::path m_dir;
};

TEST_F(ExternalCatalogue, ListsIniFilesIgnoringCaseSortedByName) {
  Write("b.INI", IcIni("B", 2));
  Write("Mixed.Ini", IcIni("MIXED", 3));
  Write("a.ini", IcIni("A", 1));
  // config.ini is left out by its exact spelling, so CONFIG.INI counts as an entry. Having both
  // needs a file system that tells case apart.
  Write("config.ini", IcIni("STATION", 4));
  Write("CONFIG.INI", IcIni("UPPER", 5));
  Write("notes.txt", "[Lumicarve Config]\n");
  Write("image.ini.bak", IcIni("OLD", 6));
  // A directory is no entry, even with a fitting name.
  fs::create_directory(m_dir / "folder.ini");

  CICTypeIni catalogue = Listed();
  EXPECT_EQ(catalogue.Entries(),
            (std::vector<std::string>{"A.INI", "B.INI", "CONFIG.INI", "MIXED.INI"}));
  EXPECT_EQ(catalogue.EntryCount(), 4);

  // Each entry opens through its own spelling: the upper-cased name does not exist here.
  const char* icNames[] = {"A", "B", "UPPER", "MIXED"};
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(catalogue.SelectByIndex(i), 1) << icNames[i];
    EXPECT_EQ(catalogue.CurrentName(), catalogue.Entries()[i]);
    catalogue.ReadIcName();
    EXPECT_EQ(catalogue.IcName(), icNames[i]);
  }
  EXPECT_EQ(catalogue.EntryFileName(3), "Mixed.Ini");

  // Index 4 is one past the end: the call fails and also clears the current name instead of
  // keeping the last one.
  EXPECT_EQ(catalogue.SelectByIndex(4), 0);
  EXPECT_EQ(catalogue.CurrentName(), "");
}

TEST_F(ExternalCatalogue, SelectCurrentKeepsAListedNameElseTakesTheFirst) {
  Write("a.ini", IcIni("A", 1));
  Write("b.ini", IcIni("B", 2));
  Write("c.ini", IcIni("C", 3));

  CICTypeIni catalogue = Listed();
  // The initial name is not among the files: the first one becomes current.
  ASSERT_EQ(catalogue.SelectCurrent(), 1);
  EXPECT_EQ(catalogue.CurrentName(), "A.INI");

  ASSERT_EQ(catalogue.SelectByIndex(2), 1);
  // A current name that is still listed stays, even though it is not the first.
  ASSERT_EQ(catalogue.SelectCurrent(), 1);
  EXPECT_EQ(catalogue.CurrentName(), "C.INI");

  // The current file went away: the list is searched again and the first entry is taken.
  fs::remove(m_dir / "c.ini");
  catalogue.ListEntries();
  ASSERT_EQ(catalogue.SelectCurrent(), 1);
  EXPECT_EQ(catalogue.CurrentName(), "A.INI");
}

TEST_F(ExternalCatalogue, ASingleFileBecomesCurrentWhateverTheName) {
  Write("OnlyOne.ini", IcIni("ONLY", 7));
  CICTypeIni catalogue = Listed();
  ASSERT_EQ(catalogue.SelectCurrent(), 1);
  EXPECT_EQ(catalogue.CurrentName(), "ONLYONE.INI");
  EXPECT_EQ(catalogue.SelectAndMatch(0, 0x10, 7), 1);
  EXPECT_EQ(catalogue.ChipInfo(), 7);
}

TEST_F(ExternalCatalogue, NoIcIniFound) {
  Write("config.ini", IcIni("STATION", 4));
  CICTypeIni catalogue = Listed();
  EXPECT_EQ(catalogue.EntryCount(), 0);
  EXPECT_EQ(catalogue.SelectCurrent(), 0);
  EXPECT_EQ(catalogue.CurrentName(), "");
  // config.ini holds the registers asked for, 0x10 and 4, but is not listed, so there is nothing
  // to match.
  EXPECT_EQ(catalogue.SelectAndMatch(0, 0x10, 4), 0);

  // A missing directory gives an empty list, not an exception.
  CICTypeIni missingFolder(true, (m_dir / "gone").string());
  missingFolder.ListEntries();
  EXPECT_EQ(missingFolder.EntryCount(), 0);
}

TEST_F(ExternalCatalogue, SearchTriesEveryFilesOwnSections) {
  Write("a.ini", IcIni("A", 1));
  Write("b.ini", IcIni("B", 2));
  Write("broken.ini", "\tnot an INI\n");
  auto catalogue = std::make_unique<CICTypeIni>(true, m_dir.string());
  catalogue->ListEntries();
  // a.ini has 1 in ICRegister2 and does not match; b.ini has 2 and does. broken.ini has no
  // sections and must not disturb the listing or the search.
  int found = SearchIcEntries(catalogue, 0x10, 2, nullptr);
  catalogue->ReadIcName();
  EXPECT_EQ(catalogue->IcName(), "B");
  EXPECT_TRUE(catalogue->IsExternal());
  EXPECT_EQ(found, 1);
}

}  // namespace
