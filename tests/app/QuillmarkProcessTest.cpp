// Runs the real quillmark from a copy in a station directory of its own, as an operator
// would start it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/app/TempDirectory.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

class CStationDirectory : public CTempDirectory {
 public:
  CStationDirectory() : CTempDirectory("/tmp/lc_quillmark_XXXXXX") {
    fs::copy_file(QUILLMARK_PATH, Path("quillmark"));
  }

  // Starts quillmark with its output going to a file of the directory.
  pid_t Start(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), Path("quillmark"));
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, Path("stdout.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  static int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int Run(std::vector<std::string> arguments) const { return Wait(Start(std::move(arguments))); }
};

TEST(Quillmark, ACommandLineRunEndsAtOnceAndRewritesConfigIniNormalised) {
  struct Case {
    const char* name;
    const char* before;
    const char* after;  // nullptr: no file afterwards is expected to match; see below
    mode_t mode;
  } cases[] = {
      {"normalised", ";station 4\n[Lumicarve Config]\nDebug Log=0\n\n#keep me\nLib Type=1\n",
       ";station 4\r\n\r\n[Lumicarve Config]\r\n;keep me\r\nDebug Log=0\r\nLib Type=1\r\n\r\n",
       0644},
      {"read-only", "[Lumicarve Config]\r\nWait Time=3000\r\n",
       "[Lumicarve Config]\r\nWait Time=3000\r\n\r\n", 0444},
      // A load that stopped at a non-printable first character leaves the file alone.
      {"cut short", "[Lumicarve Config]\r\n\tWait Time=3000\r\nLib Type=1\r\n",
       "[Lumicarve Config]\r\n\tWait Time=3000\r\nLib Type=1\r\n", 0644},
  };
  for (const Case& c : cases) {
    CStationDirectory station;
    station.Write("config.ini", c.before);
    chmod(station.Path("config.ini").c_str(), c.mode);
    EXPECT_EQ(station.Run({"-s"}), 0) << c.name;
    EXPECT_EQ(station.Read("config.ini"), c.after) << c.name;
    struct stat st {};
    stat(station.Path("config.ini").c_str(), &st);
    if (std::string(c.name) == "read-only") {
      EXPECT_TRUE(st.st_mode & S_IWUSR) << "the read-only bit is cleared at start-up";
    }
    EXPECT_FALSE(fs::exists(station.Path("DebugLog.txt"))) << c.name;
  }
}

TEST(Quillmark, AMissingConfigIniIsCreatedAtExit) {
  CStationDirectory station;
  EXPECT_EQ(station.Run({"/forcerestart", "now"}), 0);
  EXPECT_TRUE(fs::exists(station.Path("config.ini")));
  EXPECT_EQ(station.Read("config.ini"), "");
}

// Each capture holds only its own process's lines: every prefixed trace line carries the
// main thread's identifier, which is the process identifier.
TEST(Quillmark, DebugLogHoldsOnlyThisProcesssLinesEvenBesideAnotherRun) {
  const std::string config =
      "[Lumicarve Config]\r\nDebug Log=1\r\n\r\n[Lumicarve Log]\r\nLogCategory=3\r\n";
  CStationDirectory first, second;
  first.Write("config.ini", config);
  second.Write("config.ini", config);
  pid_t firstPid = first.Start({"-s"});
  pid_t secondPid = second.Start({});
  ASSERT_EQ(CStationDirectory::Wait(firstPid), 0);
  ASSERT_EQ(CStationDirectory::Wait(secondPid), 0);

  for (auto [station, pid] : {std::pair{&first, firstPid}, std::pair{&second, secondPid}}) {
    const std::string log = station->Read("DebugLog.txt");
    ASSERT_FALSE(log.empty());
    EXPECT_NE(station->Read("stdout.txt").find("Tracing PID: " + std::to_string(pid)),
              std::string::npos);
    char prefix[32];
    snprintf(prefix, sizeof(prefix), "(%X-", unsigned(pid));
    size_t start = 0, prefixed = 0;
    std::string last;
    while (start < log.size()) {
      size_t end = log.find("\r\n", start);
      ASSERT_NE(end, std::string::npos) << "every line ends in \\r\\n";
      last = log.substr(start, end - start);
      EXPECT_EQ(last.find('\n'), std::string::npos) << last;
      if (last.rfind("(", 0) == 0) {
        EXPECT_EQ(last.rfind(prefix, 0), 0u) << last;
        ++prefixed;
      }
      start = end + 2;
    }
    EXPECT_GT(prefixed, 0u);
    EXPECT_EQ(last, "Exit Debug Thread");
  }
}

// --version and --help print and end with 0 wherever quillmark was started; any other
// command line still ends at once, without a word and without touching the station.
TEST(Quillmark, VersionAndHelpPrintAndEveryOtherCommandLineEndsAtOnce) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* printed;  // "" for nothing
  } cases[] = {
      {{"--version"}, 0, "quillmark 2.65.0\n"},
      {{"--help"}, 0, "Usage: quillmark [OPTIONS]"},
      {{"-h"}, 0, "/forcerestart"},
      {{"--version", "--help"}, 0, ""},
      {{"-s"}, 0, ""},
      {{"--bogus"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front() + " (" + std::to_string(c.arguments.size()) + ")");
    CStationDirectory station;
    EXPECT_EQ(station.Run(c.arguments), c.status);
    const std::string printed = station.Read("stdout.txt");
    if (*c.printed == '\0') {
      EXPECT_EQ(printed, "");
    } else {
      EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    }
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    // Asked for the version or the help, quillmark leaves the station as it found it.
    if (*c.printed != '\0') {
      EXPECT_FALSE(fs::exists(station.Path("config.ini")));
    }
  }
}

}  // namespace
