/*
 * Checks how a serial is counted up from a template, first as a plain function on strings and then
 * in a file that holds the template and the current serial. The fixture gives each test a
 * directory under /tmp, a message box that records its texts, and a file object bound to both. A
 * typical test writes the file, loads or advances, then compares the result, the bytes on disk,
 * the box texts and the number of directory entries. Two tests change file owners and are skipped
 * without root; one of them advances in a child process under another user id.
 */
#include "app/SerialNumberFile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "app/MessageBox.h"
#include "tests/app/StationUser.h"

namespace fs = std::filesystem;

namespace {

// A case whose next is nullopt expects a refusal: the template yields no serial at all, which
// differs from wrapping round to zeros.
struct NextCase {
  const char* templ;
  const char* current;
  std::optional<std::string> next;
};

class NextSerialNumberCases : public ::testing::TestWithParam<NextCase> {};

TEST_P(NextSerialNumberCases, FollowsTheTemplate) {
  EXPECT_EQ(NextSerialNumber(GetParam().templ, GetParam().current), GetParam().next);
}

// The field keeps its width, so leading zeros return after each step: 00041 gives 00042, and 99999
// gives 00000 instead of growing to six digits. Text without leading digits, or an empty current
// serial, counts as 0 and gives 00001. The widest field accepted here is 18 digits; a 19-digit
// number can exceed a signed 64-bit integer.
INSTANTIATE_TEST_SUITE_P(
    , NextSerialNumberCases,
    ::testing::Values(
        NextCase{"CAM-*****-A", "CAM-00041-A", "CAM-00042-A"},
        NextCase{"CAM-*****-A", "CAM-99999-A", "CAM-00000-A"},  // wraps when it no longer fits
        NextCase{"CAM-*x*-A", "CAM-007-A", "CAM-008-A"},        // the field runs first to last "*"
        NextCase{"CAM-*****-A", "CAM-12ab3-A", "CAM-00013-A"},  // only the leading digits
        NextCase{"CAM-*****-A", "CAM-abcde-A", "CAM-00001-A"},
        NextCase{"CAM-*****-A", "", "CAM-00001-A"},
        NextCase{"CAM-*****-A", "CAM-41", "CAM-00001-A"},  // the field's place holds "AM-41"
        NextCase{"SN**********", "SN4294967295", "SN4294967296"},  // past 32 bits
        NextCase{"S******************", "S999999999999999998", "S999999999999999999"},
        NextCase{"S******************", "S999999999999999999", "S000000000000000000"},
        NextCase{"S*******************", "S0000000000000000001", std::nullopt},  // 19 wide
        NextCase{"*****-A", "00041-A", std::nullopt},                            // no prefix
        NextCase{"CAM-00007-A", "CAM-00007-A", std::nullopt}));

class CRecordingMessageBox : public IMessageBox {
 public:
  // Texts are kept in order, so comparing the whole vector catches a surplus box as well as a
  // missing or wrong one.
  void ShowMessage(const std::string& text) override { shown.push_back(text); }
  std::vector<std::string> shown;
};

class SerialNumberFile : public ::testing::Test {
 protected:
  static std::string MakeDirectory() {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/lc_serial_XXXXXX";
    return mkdtemp(dir) ? dir : "";
  }
  // The directory is made in a member initializer, where a failure can only show as an empty
  // string. The fatal assertion stops the test body from running with a path directly under the
  // root directory.
  void SetUp() override { ASSERT_FALSE(m_dir.empty()); }
  void TearDown() override { fs::remove_all(m_dir); }

  // The temporary stream is closed at the end of the statement, so the content is in the file
  // before the next call reads it. Binary mode keeps the line ends exactly as given.
  void Write(const std::string& content) { std::ofstream(m_path, std::ios::binary) << content; }
  std::string Read() {
    std::ifstream in(m_path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  size_t EntriesInDirectory() {
    return size_t(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()));
  }

  // The order of these members matters: the path is built from the directory, and the file object
  // takes the path and the box, so each must be declared after what it uses.
  std::string m_dir = MakeDirectory();
  std::string m_path = m_dir + "/serial number.txt";
  CRecordingMessageBox m_box;
  CSerialNumberFile m_file{m_path, m_box};
};

// Empty lines are passed over: in the fourth case the template is the third line and CAM-3 the
// fifth. That serial is returned as written, although the field is five wide. A template with no
// serial after it gives nullopt without a box, unlike a file that is missing.
TEST_F(SerialNumberFile, LoadTakesTheFirstLineWithoutATemplate) {
  struct Case {
    const char* content;
    std::optional<std::string> serial;
  } cases[] = {
      {"CAM-*****-A\r\nCAM-00041-A\r\n", "CAM-00041-A"},
      {"CAM-*****-A\nCAM-00041-A", "CAM-00041-A"},
      {"CAM-00007-A\r\n", "CAM-00007-A"},
      {"\r\n\nCAM-*****-A\r\n\r\nCAM-3\r\nlater\r\n", "CAM-3"},
      {"CAM-*****-A\r\n", std::nullopt},
      {"", std::nullopt},
  };
  // One file object serves all the cases, so each load has to read the disk again rather than
  // answer from an earlier one.
  for (const Case& c : cases) {
    Write(c.content);
    EXPECT_EQ(m_file.LoadSerialNumber(), c.serial) << c.content;
  }
  EXPECT_TRUE(m_box.shown.empty());
}

// An advance writes every line with CR LF, also a last line that had no line end, and keeps empty
// lines after the second. When the template gives no next serial the file is not rewritten at all,
// which the bare LF left in the last two cases shows.
TEST_F(SerialNumberFile, AdvanceRewritesLineTwoAndKeepsTheRest) {
  struct Case {
    const char* before;
    SerialAdvance result;
    const char* after;
  } cases[] = {
      {"CAM-*****-A\nCAM-00041-A\n", SerialAdvance::kAdvanced, "CAM-*****-A\r\nCAM-00042-A\r\n"},
      {"T-***\r\nT-009\r\nbatch 7\r\n\r\nend", SerialAdvance::kAdvanced,
       "T-***\r\nT-010\r\nbatch 7\r\n\r\nend\r\n"},
      // A longer old line 2 leaves nothing of itself behind.
      {"CAM-*****-A\r\nCAM-00041-A-with-tail\r\n", SerialAdvance::kAdvanced,
       "CAM-*****-A\r\nCAM-00042-A\r\n"},
      {"CAM-*****-A\r\n", SerialAdvance::kAdvanced, "CAM-*****-A\r\nCAM-00001-A\r\n"},
      {"CAM-00007-A\n", SerialAdvance::kUnchanged, "CAM-00007-A\n"},
      {"*****-A\n00001-A\n", SerialAdvance::kUnchanged, "*****-A\n00001-A\n"},
  };
  for (const Case& c : cases) {
    Write(c.before);
    EXPECT_EQ(m_file.AdvanceSerialNumber(), c.result) << c.before;
    EXPECT_EQ(Read(), c.after) << c.before;
    EXPECT_EQ(EntriesInDirectory(), 1u) << "no temporary file is left behind";
  }
  EXPECT_TRUE(m_box.shown.empty());
}

TEST_F(SerialNumberFile, ConsecutiveAdvancesAndLoadsAgree) {
  Write("CAM-*****-A\r\nCAM-00041-A\r\n");
  // Under the common umask 022 a newly created file would get 0644, so 0640 shows whether the mode
  // was carried over.
  chmod(m_path.c_str(), 0640);
  ASSERT_EQ(m_file.AdvanceSerialNumber(), SerialAdvance::kAdvanced);
  ASSERT_EQ(m_file.AdvanceSerialNumber(), SerialAdvance::kAdvanced);
  EXPECT_EQ(m_file.LoadSerialNumber(), "CAM-00043-A");
  struct stat st {};
  ASSERT_EQ(stat(m_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "the file keeps its permissions";
}

TEST_F(SerialNumberFile, AMissingFileIsReportedAndNotCreated) {
  EXPECT_EQ(m_file.LoadSerialNumber(), std::nullopt);
  EXPECT_EQ(m_file.AdvanceSerialNumber(), SerialAdvance::kFailed);
  // One box per call, both about loading: an advance that cannot read the file stops there and
  // does not speak of saving.
  EXPECT_EQ(m_box.shown, (std::vector<std::string>{"Cannot Load serial number.txt",
                                                   "Cannot Load serial number.txt"}));
  EXPECT_FALSE(fs::exists(m_path));
}

// The file could be read: what failed is the save, and the box says so and why.
TEST_F(SerialNumberFile, AReadOnlyFileIsNotAdvanced) {
  Write("CAM-*****-A\r\nCAM-00041-A\r\n");
  chmod(m_path.c_str(), 0444);
  // Asking for the problem shows no box itself: after this call and the advance, exactly one text
  // has been recorded.
  EXPECT_EQ(m_file.ReplaceProblem(), "it is read-only");
  EXPECT_EQ(m_file.AdvanceSerialNumber(), SerialAdvance::kFailed);
  EXPECT_EQ(m_box.shown,
            std::vector<std::string>{"Cannot Save serial number.txt: it is read-only"});
  EXPECT_EQ(Read(), "CAM-*****-A\r\nCAM-00041-A\r\n");
}

TEST_F(SerialNumberFile, AFailedWriteLeavesTheOldFileIntact) {
  const std::string before = "CAM-*****-A\r\nCAM-00041-A\r\n";
  Write(before);
  // A file-size limit makes the write of the new file fail half-way, as a full disk would.
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error code, whose
  // text the box then carries.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit tiny = old;
  // The new content is two lines of 13 bytes, 26 in all, so a limit of 10 is reached within it.
  // Only the soft limit is lowered, which lets a user without root raise it again.
  tiny.rlim_cur = 10;
  setrlimit(RLIMIT_FSIZE, &tiny);
  SerialAdvance result = m_file.AdvanceSerialNumber();
  // The limit holds for the whole process, so it is lifted before the expectations, whose output
  // may itself go to a file.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(result, SerialAdvance::kFailed);
  EXPECT_EQ(m_box.shown, std::vector<std::string>{"Cannot Save serial number.txt: the new "
                                                  "content cannot be written (File too large)"});
  EXPECT_EQ(Read(), before);
  EXPECT_EQ(EntriesInDirectory(), 1u);
}

TEST_F(SerialNumberFile, ALinkedFileIsAdvancedWhereItLies) {
  const std::string real = m_dir + "/station.txt";
  std::ofstream(real, std::ios::binary) << "CAM-***\r\nCAM-001\r\n";
  fs::create_symlink(real, m_path);
  ASSERT_EQ(m_file.AdvanceSerialNumber(), SerialAdvance::kAdvanced);
  // Renaming a new file onto the link's own path would turn the link into a plain file. The read
  // below follows the link and so checks the content of station.txt.
  EXPECT_TRUE(fs::is_symlink(m_path));
  EXPECT_EQ(Read(), "CAM-***\r\nCAM-002\r\n");
}

// A run as root must leave the station user a file they can still advance.
TEST_F(SerialNumberFile, AnAdvanceByRootKeepsTheOwnerGroupAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make a file of another user";
  Write("CAM-*****-A\r\nCAM-00041-A\r\n");
  ASSERT_EQ(chown(m_path.c_str(), kStationUid, kStationGid), 0);
  ASSERT_EQ(chmod(m_path.c_str(), 0640), 0);
  ASSERT_EQ(m_file.AdvanceSerialNumber(), SerialAdvance::kAdvanced);
  EXPECT_EQ(Read(), "CAM-*****-A\r\nCAM-00042-A\r\n");
  struct stat st {};
  ASSERT_EQ(stat(m_path.c_str(), &st), 0);
  // A file created by root belongs to root at first, so these checks fail unless the advance
  // passes on the old owner and group.
  EXPECT_EQ(st.st_uid, kStationUid);
  EXPECT_EQ(st.st_gid, kStationGid);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(EntriesInDirectory(), 1u);
}

// The station user meets each file that cannot be replaced as it is: the check before a burn
// names the reason, and an advance leaves the file as it was.
TEST_F(SerialNumberFile, AFileThatCannotBeReplacedAsItIsIsFoundOutAndLeftAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make files of other users";
  struct Case {
    const char* name;
    uid_t fileUid;
    gid_t fileGid;
    mode_t fileMode;
    uid_t dirUid;
    // An empty problem also means that the advance must succeed; with any other text the content
    // must stay as it was.
    std::string problem;  // "{dir}" for the station directory
  } cases[] = {
      {"its own file", kStationUid, kStationGid, 0644, kStationUid, ""},
      {"read-only", kStationUid, kStationGid, 0444, kStationUid, "it is read-only"},
      {"another's that it may not write", kOtherUid, kOtherGid, 0644, kStationUid,
       "this user may not write it"},
      {"another's that it may write", kOtherUid, kOtherGid, 0666, kStationUid,
       "its owner and group 12346:12346 cannot be kept (Operation not permitted)"},
      {"its own in another's directory", kStationUid, kStationGid, 0644, kOtherUid,
       "its directory \"{dir}\" is not writable by this user"},
  };
  // mkdtemp makes the directory with mode 0700, and the station user could not reach the
  // subdirectory through it.
  ASSERT_EQ(chmod(m_dir.c_str(), 0755), 0);
  const std::string before = "CAM-*****-A\r\nCAM-00041-A\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = m_dir + "/station";
    const std::string path = dir + "/serial number.txt";
    fs::remove_all(dir);
    ASSERT_TRUE(fs::create_directory(dir));
    std::ofstream(path, std::ios::binary) << before;
    ASSERT_EQ(chown(path.c_str(), c.fileUid, c.fileGid), 0);
    ASSERT_EQ(chmod(path.c_str(), c.fileMode), 0);
    // The user id serves as group id too, so for another's directory the station user is neither
    // owner nor in the group.
    ASSERT_EQ(chown(dir.c_str(), c.dirUid, c.dirUid), 0);

    // The function runs in a forked child, whose memory the parent does not see. It therefore uses
    // a box of its own and sends back both results as one text, such as "it is read-only|left
    // alone".
    const std::optional<std::string> answer = RunAsStationUser([&] {
      CRecordingMessageBox box;
      CSerialNumberFile file(path, box);
      const std::string problem = file.ReplaceProblem();
      const bool advanced = file.AdvanceSerialNumber() == SerialAdvance::kAdvanced;
      return problem + "|" + (advanced ? "advanced" : "left alone");
    });
    ASSERT_TRUE(answer);
    std::string problem = c.problem;
    // The directory name is known only at run time, so it replaces the 5 characters of the
    // placeholder here.
    if (size_t at = problem.find("{dir}"); at != std::string::npos) problem.replace(at, 5, dir);
    const bool replaceable = problem.empty();
    EXPECT_EQ(*answer, problem + "|" + (replaceable ? "advanced" : "left alone"));

    std::ifstream in(path, std::ios::binary);
    std::stringstream after;
    after << in.rdbuf();
    EXPECT_EQ(after.str(), replaceable ? "CAM-*****-A\r\nCAM-00042-A\r\n" : before);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.fileUid);
    EXPECT_EQ(st.st_gid, c.fileGid);
    EXPECT_EQ(st.st_mode & 07777, c.fileMode);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  }
}

}  // namespace
