/*
 * Tests how the program directory is chosen and how an unusable station directory is reported. The
 * test override comes first, then the environment variable, then the executable's own directory,
 * and an empty value at either of the first two passes the choice on. Both of these are
 * process-wide state, so a test that sets one has to clear it for the tests that follow. The
 * permission test works on real directories and, under root, moves its checks to an unprivileged
 * child.
 */
#include "platform/ProgramDirectory.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

std::string ExecutableDirectory() {
  char exe[4096] = {};
  // readlink adds no terminator; the zeroed buffer and the byte held back supply it. Cutting after
  // the last slash turns /opt/bin/test into /opt/bin/.
  EXPECT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
  std::string dir(exe);
  dir.resize(dir.rfind('/') + 1);
  return dir;
}

// Sets LUMICARVE_STATION for one test and takes it away again.
class StationVariable : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv(kStationVariable); }
  void Set(const char* value) { setenv(kStationVariable, value, 1); }
};

}  // namespace

TEST(ProgramDirectory, IsTheExecutablesDirectoryWithATrailingSlash) {
  // The variable may be set in the environment the tests were started from, and would take the
  // executable's place.
  unsetenv(kStationVariable);
  const std::string expected = ExecutableDirectory();
  EXPECT_EQ(ProgramDirectory(), expected);
  EXPECT_EQ(ProgramDirectoryNoSlash() + "/", expected);
}

TEST(ProgramDirectory, TestOverrideAddsTheSlashAndEmptyRestores) {
  const std::string real = ProgramDirectory();
  SetProgramDirectoryForTest("/tmp/station");
  EXPECT_EQ(ProgramDirectory(), "/tmp/station/");
  EXPECT_EQ(ProgramDirectoryNoSlash(), "/tmp/station");
  SetProgramDirectoryForTest("");
  EXPECT_EQ(ProgramDirectory(), real);
}

TEST_F(StationVariable, NamesTheProgramDirectory) {
  Set("/srv/line 3/station");
  EXPECT_EQ(ProgramDirectory(), "/srv/line 3/station/");
  EXPECT_EQ(ProgramDirectoryNoSlash(), "/srv/line 3/station");
  // A slash already present is not doubled.
  Set("/srv/station/");
  EXPECT_EQ(ProgramDirectory(), "/srv/station/");
}

TEST_F(StationVariable, RelativeNameIsTakenFromTheWorkingDirectory) {
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  Set("station");
  EXPECT_EQ(ProgramDirectory(), std::string(cwd) + "/station/");
}

TEST_F(StationVariable, EmptyValueKeepsTheExecutablesDirectory) {
  Set("");
  EXPECT_EQ(ProgramDirectory(), ExecutableDirectory());
}

TEST_F(StationVariable, TestOverrideComesFirst) {
  Set("/srv/station");
  SetProgramDirectoryForTest("/tmp/other");
  EXPECT_EQ(ProgramDirectory(), "/tmp/other/");
  // TearDown clears only the variable, so the override has to be taken back here; the variable
  // then counts again.
  SetProgramDirectoryForTest("");
  EXPECT_EQ(ProgramDirectory(), "/srv/station/");
}

TEST_F(StationVariable, ProblemsNameTheDirectoryAndWhatToDo) {
  const std::filesystem::path base =
      std::filesystem::temp_directory_path() / ("lc-station-" + std::to_string(getpid()));
  std::filesystem::create_directories(base / "good");
  std::ofstream(base / "file") << "x";
  const struct {
    std::string dir;
    const char* contains;  // empty: no problem
  } kCases[] = {
      {(base / "good").string(), ""},
      {(base / "good/").string(), ""},
      {(base / "missing").string(), "No such file or directory"},
      {(base / "file").string(), "is not a directory"},
      {"", "cannot be used"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.dir);
    const std::string problem = StationDirectoryProblem(c.dir);
    if (!*c.contains) {
      EXPECT_EQ(problem, "");
      continue;
    }
    EXPECT_NE(problem.find(c.contains), std::string::npos) << problem;
    // An empty name leaves nothing to look for in the message.
    if (!c.dir.empty()) {
      EXPECT_NE(problem.find(c.dir), std::string::npos) << problem;
    }
  }

  Set((base / "missing").c_str());
  EXPECT_NE(ProgramDirectoryProblem().find("(named by LUMICARVE_STATION)"), std::string::npos);
  Set((base / "good").c_str());
  EXPECT_EQ(ProgramDirectoryProblem(), "");
  std::filesystem::remove_all(base);
}

// Which of the expectations on a read-only and a closed station fail, as bits (0: none).
int PermissionFaults(const std::string& readOnly, const std::string& closed) {
  // The default call also demands write access, while false as second argument asks for reading
  // only. A result of 5 means that neither the read-only nor the closed directory was reported.
  // The highest sum is 7, which fits an exit status and stays clear of the 64 used below.
  int faults = 0;
  if (StationDirectoryProblem(readOnly).find("is not writable") == std::string::npos) faults |= 1;
  if (!StationDirectoryProblem(readOnly, false).empty()) faults |= 2;
  if (StationDirectoryProblem(closed, false).find("cannot be read") == std::string::npos)
    faults |= 4;
  return faults;
}

// Root reads and writes every directory, so as root the checks run in a child process that
// has become an ordinary user.
TEST(StationDirectory, PermissionsDecide) {
  const std::filesystem::path base =
      std::filesystem::temp_directory_path() / ("lc-perm-" + std::to_string(getpid()));
  const std::string readOnly = (base / "readonly").string(), closed = (base / "closed").string();
  std::filesystem::create_directories(readOnly);
  std::filesystem::create_directories(closed);
  // The unprivileged child must be able to pass through the parent directory, whatever the umask
  // left of its mode.
  chmod(base.c_str(), 0755);
  const bool root = geteuid() == 0;
  // Root owns the directories, so the child is judged by the last digit: 5 lets it read but not
  // write, 0 shuts it out. An ordinary user is judged as owner by the first digit, where 3 allows
  // writing and entering but not listing.
  chmod(readOnly.c_str(), root ? 0755 : 0555);  // as seen by the user who checks
  chmod(closed.c_str(), root ? 0700 : 0300);
  int faults = 0;
  if (!root) {
    faults = PermissionFaults(readOnly, closed);
  } else {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const uid_t nobody = 65534;
      // The group has to change first, because after setuid the process no longer has the right to
      // do it.
      if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(64);
      // _exit ends the child without running the exit handlers or flushing the output buffers it
      // copied from the parent.
      _exit(PermissionFaults(readOnly, closed));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    faults = WEXITSTATUS(status);
    ASSERT_NE(faults, 64) << "cannot become an ordinary user";
  }
  EXPECT_EQ(faults & 1, 0) << "a read-only station is not reported as not writable";
  EXPECT_EQ(faults & 2, 0) << "a read-only station is refused for reading";
  EXPECT_EQ(faults & 4, 0) << "a closed station is not reported as unreadable";
  // Removal has to list the directory, which an ordinary owner cannot do under mode 0300.
  chmod(closed.c_str(), 0700);
  std::filesystem::remove_all(base);
}
