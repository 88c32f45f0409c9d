/*
 * Checks CIniFile: parsing, lookup, changes in memory and saving. The plain tests mostly load text
 * and query it, while the fixture tests work on real files in a private directory and compare
 * exact bytes, permissions and directory entries. A save is expected to write a normalised form
 * and either replace the target whole or leave it as it was. Some tests depend on the user running
 * them: one needs root, another is skipped for root.
 */
#include "base/IniFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/app/StationUser.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the caller goes on.
void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class IniFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep the directories of parallel runs apart.
    m_dir =
        fs::temp_directory_path() / ("lc-ini-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override {
    std::error_code ec;
    // A test may have taken write permission from the directory, and then its entries could not be
    // removed. The error_code overloads keep a failure here from throwing during teardown.
    fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_dir, ec);
  }
  fs::path m_dir;
};

}  // namespace

// The prefix picks the base: 0x gives 16, a leading 0 gives 8, anything else 10. Conversion ends
// at the first character that is no digit of that base, so 12abc gives 12 and 08 gives 0. The
// unsigned 32-bit result is then taken as signed: 2147483648 turns into INT32_MIN. Values too
// large for 32 bits saturate at 0xFFFFFFFF, which reads as -1, even with a minus sign in front.
TEST(IniStringToInt, ConvertsLikeTheStationsStrtoul) {
  struct Case {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"0x1", 1},
      {"01", 1},
      {"0x1F00", 7936},
      {"010", 8},
      {"5000", 5000},
      {"", 0},
      {"abc", 0},
      {" 3000", 3000},
      {"12abc", 12},
      {"08", 0},
      {"0x", 0},
      {"0XfF", 255},
      {"-1", -1},
      {"-0x10", -16},
      {"+7", 7},
      {"4294967295", -1},
      {"2147483648", INT32_MIN},
      {"99999999999", -1},
      {"-99999999999", -1},
      {"0x1FFFFFFFF", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(IniStringToInt(c.text), c.expected) << '"' << c.text << '"';
}

// Section and key names match regardless of case, but blanks around the equals sign are kept.
// "Wait Time = 3000" is therefore stored under the key "Wait Time " with a trailing blank, and
// asking for "Wait Time" gives the default 5000.
TEST(IniFile, KeysAreFoundAsTheFileHoldsThem) {
  CIniFile ini;
  ASSERT_TRUE(
      ini.LoadFromText("[lumicarve config]\r\n"
                       "DEBUG LOG=0x1\r\n"
                       "Wait Time = 3000\r\n"
                       "SN Address=0x1F00\n"
                       "Empty=\r\n"
                       "Text=a=b;c#d\r\n"));
  struct Case {
    const char* key;
    int32_t defaultValue;
    int32_t expected;
  } cases[] = {
      {"Debug Log", 0, 1},     {"Wait Time", 5000, 5000}, {"Wait Time ", 5000, 3000},
      {"SN Address", 0, 7936}, {"Empty", 7, 0},           {"Missing", 42, 42},
  };
  // A key with an empty value counts as present, so Empty gives 0 and not its default 7.
  for (const auto& c : cases)
    EXPECT_EQ(ini.ReadInt("Lumicarve Config", c.key, c.defaultValue), c.expected) << c.key;
  // The string keeps its leading blank, which the integer conversion skips.
  EXPECT_EQ(ini.ReadString("Lumicarve Config", "Wait Time ", "x"), " 3000");
  // Only the first equals sign splits the line; later ones, and ; or # in the value, belong to the
  // value.
  EXPECT_EQ(ini.ReadString("Lumicarve Config", "Text", "x"), "a=b;c#d");
  EXPECT_EQ(ini.ReadString("Other", "Text", "dflt"), "dflt");
  // Sections can also be addressed by index. One out of range acts like a missing section: the
  // default for a read, -1 for a key search.
  EXPECT_EQ(ini.ReadString(-1, "Text", "dflt"), "dflt");
  EXPECT_EQ(ini.FindKey(5, "Text"), -1);
  EXPECT_EQ(ini.ReadInt("Missing Section", "Debug Log", -3), -3);
}

// Comments ahead of any section form the file header, and a key found there goes into a section
// with an empty name. A line without an equals sign or comment is dropped, and so is the unclosed
// section header, which leaves Wait Time=200 in the section opened before it.
TEST(IniFile, ParseAndSaveGiveTheNormalisedForm) {
  CIniFile ini;
  ASSERT_TRUE(
      ini.LoadFromText(";header one\n"
                       "#header two\n"
                       "orphan=1\n"
                       "\n"
                       "  [Lumicarve Config] trailing\r\n"
                       "Debug Log=1\r\n"
                       "; between keys\r\n"
                       "no special characters here\r\n"
                       "[unclosed\r\n"
                       "Wait Time=200\r\n"
                       "[Lumicarve Log]\r\n"
                       "LogCategory=2\r\n"
                       "[LUMICARVE CONFIG]\r\n"
                       "Second=3\r\n"
                       "Wait Time=300\r\n"
                       "junk;after key\r\n"));
  // The repeated header adds a fourth section, yet the keys below it go to the first section whose
  // name matches regardless of case. So Wait Time=300 replaces 200 there, Second joins it, and the
  // last section stays empty.
  EXPECT_EQ(ini.SectionNames(), (std::vector<std::string>{"", "Lumicarve Config", "Lumicarve Log",
                                                          "LUMICARVE CONFIG"}));
  EXPECT_EQ(ini.ReadInt("Lumicarve Config", "Wait Time", 0), 300);

  fs::path path = fs::temp_directory_path() / ("lc-ini-norm-" + std::to_string(::getpid()));
  ini.SetPath(path.string());
  ASSERT_TRUE(ini.Save());
  // Comments come out ahead of their section's keys, with ; in place of #, and an empty line
  // closes the header and each section. Of "junk;after key" only the part from the semicolon on is
  // kept.
  EXPECT_EQ(ReadFile(path),
            ";header one\r\n"
            ";header two\r\n"
            "\r\n"
            "[]\r\n"
            "orphan=1\r\n"
            "\r\n"
            "[Lumicarve Config]\r\n"
            "; between keys\r\n"
            ";after key\r\n"
            "Debug Log=1\r\n"
            "Wait Time=300\r\n"
            "Second=3\r\n"
            "\r\n"
            "[Lumicarve Log]\r\n"
            "LogCategory=2\r\n"
            "\r\n"
            "[LUMICARVE CONFIG]\r\n"
            "\r\n");
  fs::remove(path);
}

// The message prints the offending byte as a signed char: 0xEF is 239, and 239 - 256 = -17. What
// was read before the bad line stays, so the third case still has its one section, but C comes
// after it and is not found.
TEST(IniFile, ALineStartingWithANonPrintableCharacterEndsTheLoad) {
  // The third text is split after \x01 because a hex escape takes in every hex digit that follows,
  // and B is one.
  struct Case {
    const char* text;
    const char* message;
    size_t sections;
  } cases[] = {
      {"\t[Lumicarve Config]\r\nDebug Log=1\r\n", "Failing on char 9\n", 0},
      {"\xEF\xBB\xBF[Lumicarve Config]\r\n", "Failing on char -17\n", 0},
      {"[Lumicarve Config]\r\nA=1\r\n\x01"
       "B=2\r\nC=3\r\n",
       "Failing on char 1\n", 1},
  };
  for (const auto& c : cases) {
    CIniFile ini;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ini.LoadFromText(c.text));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    EXPECT_FALSE(ini.LoadedCompletely());
    EXPECT_EQ(ini.SectionNames().size(), c.sections);
    EXPECT_EQ(ini.ReadString("Lumicarve Config", "C", "none"), "none");
  }
  CIniFile ini;
  ini.LoadFromText("[A]\r\nk=v\r\n");
  EXPECT_TRUE(ini.LoadedCompletely());
  // Here A names a section, not a key, and the section asked for does not exist, so the default
  // comes back.
  EXPECT_EQ(ini.ReadString("Lumicarve Config", "A", "none"), "none");
}

// The last argument says whether a missing section or key may be created. Without it such a write
// returns false and adds nothing, while a key that exists is still overwritten.
TEST(IniFile, WriteStringCreatesOnlyWhenAsked) {
  CIniFile ini;
  EXPECT_FALSE(ini.WriteString("S", "k", "v", false));
  EXPECT_EQ(ini.FindSection("S"), -1);
  EXPECT_TRUE(ini.WriteString("S", "k", "v", true));
  EXPECT_FALSE(ini.WriteString("S", "other", "v", false));
  EXPECT_EQ(ini.FindKey(ini.FindSection("S"), "other"), -1);
  // Matches the existing S and k despite the different case, so no second key arises.
  EXPECT_TRUE(ini.WriteString("s", "K", "new", false));
  EXPECT_EQ(ini.ReadString("S", "k", ""), "new");
  EXPECT_TRUE(ini.WriteInt("S", "n", -12, true));
  EXPECT_EQ(ini.ReadString("S", "n", ""), "-12");
  EXPECT_FALSE(ini.AddSectionComment("Missing", "c"));
  EXPECT_FALSE(ini.AddSectionComment(3, "c"));
  // AddSection appends without looking for an equal name and returns the new index, 1. A search
  // still yields the first match, index 0.
  EXPECT_EQ(ini.AddSection("S"), 1);
  EXPECT_EQ(ini.FindSection("S"), 0);
  ini.Clear();
  EXPECT_TRUE(ini.SectionNames().empty());
  EXPECT_EQ(ini.ReadString("S", "k", "gone"), "gone");
}

TEST_F(IniFileTest, AKeyWithAnEmptyValueSurvivesASaveAndLoad) {
  fs::path path = m_dir / "config.ini";
  WriteFile(path, "[Lumicarve Config]\r\nSN Function=\r\nDebug Log=1\r\n");
  CIniFile ini(path.string());
  ASSERT_TRUE(ini.Load());
  ASSERT_TRUE(ini.Save());
  EXPECT_EQ(ReadFile(path), "[Lumicarve Config]\r\nSN Function=\r\nDebug Log=1\r\n\r\n");
  CIniFile again(path.string());
  ASSERT_TRUE(again.Load());
  // The result is the key's position within section 0; -1 would mean that the key was lost along
  // with its empty value.
  EXPECT_EQ(again.FindKey(0, "SN Function"), 0);
}

TEST_F(IniFileTest, SaveReplacesTheFileWholeAndLeavesNothingBeside) {
  fs::path path = m_dir / "config.ini";
  WriteFile(path, "[Old]\r\nkey=old\r\n");
  ::chmod(path.c_str(), 0640);
  CIniFile ini(path.string());
  // This object never loaded the file, so the save writes only what is in memory and [Old]
  // disappears.
  ini.WriteString("Lumicarve Config", "Debug Log", "1", true);
  ASSERT_TRUE(ini.Save());
  EXPECT_EQ(ReadFile(path), "[Lumicarve Config]\r\nDebug Log=1\r\n\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mode given to the old file must be carried over to its replacement.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // The single entry is config.ini itself; a leftover temporary file would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);

  // Saving through a link keeps the link and replaces the file it names.
  fs::path link = m_dir / "link.ini";
  fs::create_symlink(path, link);
  CIniFile viaLink(link.string());
  viaLink.WriteString("A", "b", "c", true);
  ASSERT_TRUE(viaLink.Save());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadFile(path), "[A]\r\nb=c\r\n\r\n");
}

TEST_F(IniFileTest, AFailedSaveOrLoadChangesNothing) {
  // The parent directory does not exist, so both load and save fail. The key set in memory must
  // survive the failed load.
  CIniFile ini((m_dir / "missing" / "config.ini").string());
  ini.WriteString("A", "b", "c", true);
  EXPECT_FALSE(ini.Load());
  EXPECT_EQ(ini.ReadString("A", "b", ""), "c");
  EXPECT_FALSE(ini.Save());

  // A directory in the way: the save fails and its temporary file is gone again.
  fs::path blocked = m_dir / "config.ini";
  fs::create_directory(blocked);
  ini.SetPath(blocked.string());
  EXPECT_FALSE(ini.Save());
  EXPECT_TRUE(fs::is_directory(blocked));
  EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
}

// A save by root leaves config.ini to its owner; a user who could only replace it by one of
// their own leaves it alone.
TEST_F(IniFileTest, ASaveKeepsTheOwnerGroupAndModeOrReplacesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make files of other users";
  const fs::path path = m_dir / "config.ini";
  WriteFile(path, "[Lumicarve Config]\r\nLib Type=1\r\n");
  ASSERT_EQ(::chown(path.c_str(), kStationUid, kStationGid), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  CIniFile ini(path.string());
  ASSERT_TRUE(ini.Load());
  ini.WriteString("Lumicarve Config", "Wait Time", "3000", true);
  ASSERT_TRUE(ini.Save()) << ini.Failure();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kStationUid);
  EXPECT_EQ(st.st_gid, kStationGid);
  // The wider mask includes the set-id and sticky bits, which must not appear either.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFile(path), "[Lumicarve Config]\r\nLib Type=1\r\nWait Time=3000\r\n\r\n");

  // The station user may write another user's file, but not give a new one away.
  const std::string before = ReadFile(path);
  // Mode 0666 lets the station user write the file, and owning the directory lets it create and
  // rename entries there. That leaves the handover of ownership as the one step that can fail.
  ASSERT_EQ(::chown(path.c_str(), kOtherUid, kOtherGid), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  ASSERT_EQ(::chown(m_dir.c_str(), kStationUid, kStationGid), 0);
  ASSERT_EQ(::chmod(m_dir.c_str(), 0755), 0);
  // The outcome comes back as text, either "saved" or the reason for the failure, so the checks
  // can run out here.
  const std::optional<std::string> failure = RunAsStationUser([&] {
    CIniFile user(path.string());
    user.Load();
    user.WriteString("Lumicarve Config", "Wait Time", "4000", true);
    return user.Save() ? std::string("saved") : user.Failure();
  });
  // Must hold a value before it is dereferenced below.
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, "its owner and group 12346:12346 cannot be kept (Operation not permitted)");
  EXPECT_EQ(ReadFile(path), before);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kOtherUid);
  EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
}

// Anything but a regular file it can read is refused, with the reason, and reads as empty.
TEST_F(IniFileTest, AConfigFileThatCannotBeReadIsRefusedWithTheReason) {
  const fs::path path = m_dir / "config.ini";
  fs::create_directory(path);
  CIniFile ini(path.string());
  EXPECT_FALSE(ini.Load());
  EXPECT_EQ(ini.Failure(), "it is a directory");
  EXPECT_FALSE(ini.LoadedCompletely()) << "nothing of it was read: it is not saved over";
  fs::remove(path);
  // Opening works; the read fails.
  fs::create_symlink("/proc/self/mem", path);
  EXPECT_FALSE(ini.Load());
  // Offset 0 of the process's memory is not mapped, so the read gives EIO.
  EXPECT_EQ(ini.Failure(), "Input/output error");
  fs::remove(path);
  // The reason left by the previous load must be cleared as well, since the same object is used
  // again.
  EXPECT_FALSE(ini.Load());
  EXPECT_EQ(ini.Failure(), "") << "a missing file is no failure: every key has its default";
}

TEST_F(IniFileTest, AReadOnlyFileIsNotReplaced) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
  CIniFile ini;
  ini.WriteString("A", "b", "c", true);
  fs::path path = m_dir / "config.ini";
  WriteFile(path, "[Kept]\r\n");
  ::chmod(path.c_str(), 0444);
  ini.SetPath(path.string());
  // The directory is still writable, so renaming another file over this one would be permitted;
  // the refusal has to come from the file's own mode 0444.
  EXPECT_FALSE(ini.Save());
  EXPECT_EQ(ReadFile(path), "[Kept]\r\n");

  ::chmod(path.c_str(), 0644);
  ::chmod(m_dir.c_str(), 0555);
  // Now the file is writable but its directory takes no new entries, so no temporary file can be
  // made there. The save must fail rather than write into the existing file. Teardown gives the
  // permission back.
  EXPECT_FALSE(ini.Save());
  EXPECT_EQ(ReadFile(path), "[Kept]\r\n");
}
