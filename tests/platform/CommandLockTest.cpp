/*
 * Tests the command lock between processes and between threads. The first group starts
 * command_lock_holder processes, which take the named lock while the test reads their output,
 * closes their input or kills them. The second group runs the same thread tests on the
 * shared-memory lock and the in-process lock. Long timeouts are measured on a virtual clock
 * installed for the process. Each test has its own lock name, and its shared-memory object is
 * unlinked afterwards because it would outlive the process.
 */
#include "platform/CommandLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include "sim/VirtualClock.h"

extern char** environ;

namespace {

// The process ID separates test programs running at the same time, the counter the tests within
// one: process 4242 starts with lc_test_lock_4242_1.
std::string UniqueLockName() {
  static int s_counter = 0;
  return "lc_test_lock_" + std::to_string(getpid()) + "_" + std::to_string(++s_counter);
}

// A command_lock_holder process with a pipe to its standard input and one from its output.
class CHolderProcess {
 public:
  explicit CHolderProcess(std::vector<std::string> args) {
    int in[2], out[2];
    // Close-on-exec keeps these descriptors out of other holders. A second holder with a copy of
    // the write end would keep the first one's input open after CloseInput. The copies made by
    // dup2 for descriptors 0 and 1 do not carry the flag.
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    args.insert(args.begin(), COMMAND_LOCK_HOLDER);
    std::vector<char*> argv;
    // The pointers refer to the strings in args, so args must not change from here until the
    // spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&m_pid, COMMAND_LOCK_HOLDER, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up the child's ends. If it kept the output's write end, ReadLine would wait
    // forever on a holder that died without printing.
    close(in[0]);
    close(out[1]);
    m_input = in[1];
    m_output = out[0];
  }
  ~CHolderProcess() {
    // Wait sets the ID to -1, so a process already reaped is not signalled again; kill with -1
    // would reach every process the user may signal.
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      Wait();
    }
    if (m_input >= 0) close(m_input);
    close(m_output);
  }

  std::string ReadLine() {
    std::string line;
    // Reading byte by byte takes nothing beyond the newline. At end of file the result is what
    // came so far, perhaps empty.
    char c;
    while (read(m_output, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  void CloseInput() {
    close(m_input);
    m_input = -1;
  }
  void Kill() { kill(m_pid, SIGKILL); }
  int Wait() {
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    return status;
  }

 private:
  pid_t m_pid = -1;
  int m_input = -1;
  int m_output = -1;
};

class PosixCommandLock : public ::testing::Test {
 protected:
  void TearDown() override { shm_unlink(("/" + m_name).c_str()); }
  std::unique_ptr<ICommandLock> Open() {
    std::string whyNot;
    auto lock = OpenCommandLock(m_name, &whyNot);
    EXPECT_TRUE(lock) << whyNot;
    return lock;
  }
  std::string m_name = UniqueLockName();
};

TEST_F(PosixCommandLock, TwoProcessesNeverHoldItAtOnce) {
  char dir[] = "/tmp/lc_lock_XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string file = std::string(dir) + "/turns.txt";
  const int kTurns = 300;
  {
    CHolderProcess a({m_name, "turns", file, std::to_string(kTurns)});
    CHolderProcess b({m_name, "turns", file, std::to_string(kTurns)});
    int statusA = a.Wait(), statusB = b.Wait();
    ASSERT_TRUE(WIFEXITED(statusA) && WEXITSTATUS(statusA) == 0);
    ASSERT_TRUE(WIFEXITED(statusB) && WEXITSTATUS(statusB) == 0);
  }
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Two processes with 300 turns of five lines make 3000 lines. Each block of five must then carry
  // one process ID and the marks B, M, M, M, E in order.
  ASSERT_EQ(lines.size(), size_t(2 * kTurns * 5));
  for (size_t turn = 0; turn < lines.size(); turn += 5) {
    const std::string pid = lines[turn].substr(2);
    const char* marks = "BMMME";
    for (size_t i = 0; i < 5; ++i) {
      ASSERT_EQ(lines[turn + i], std::string(1, marks[i]) + " " + pid)
          << "turns interleave at line " << turn + i;
    }
  }
  unlink(file.c_str());
  rmdir(dir);
}

TEST_F(PosixCommandLock, AKilledHolderLeavesItAbandonedToTheNextTaker) {
  CHolderProcess holder({m_name, "hold"});
  ASSERT_EQ(holder.ReadLine(), "acquired");
  holder.Kill();
  // The holder must be gone before the next step, since a zero timeout leaves no time for its
  // death to take effect.
  holder.Wait();
  auto lock = Open();
  EXPECT_EQ(lock->Acquire(0), LockWaitResult::kAbandoned);
  lock->Release();
  EXPECT_EQ(lock->Acquire(0), LockWaitResult::kAcquired) << "the state was made consistent";
  lock->Release();
}

TEST_F(PosixCommandLock, WaitOnAnotherProcessTimesOutOnTheClock) {
  CHolderProcess holder({m_name, "hold"});
  ASSERT_EQ(holder.ReadLine(), "acquired");
  auto lock = Open();
  CVirtualClock clock(0);
  {
    // With the virtual clock in place the ten seconds need not pass in real time; the bounds below
    // allow an overshoot of 2 ms.
    CScopedClock scoped(clock);
    EXPECT_EQ(lock->Acquire(10000), LockWaitResult::kTimedOut);
  }
  EXPECT_GE(clock.NowMs(), 10000u);
  EXPECT_LE(clock.NowMs(), 10002u);
  // End of input lets the holder release the lock itself, so the next result is acquired and not
  // abandoned.
  holder.CloseInput();
  holder.Wait();
  EXPECT_EQ(lock->Acquire(0), LockWaitResult::kAcquired);
  lock->Release();
}

TEST_F(PosixCommandLock, IsCreatedOwnerOnlyAndRefusesAnObjectOthersCanReach) {
  auto lock = Open();
  struct stat st {};
  int fd = shm_open(("/" + m_name).c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string open = UniqueLockName();
  int fd2 = shm_open(("/" + open).c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd2, 0);
  // The umask may have removed bits from the mode given at creation; fchmod sets exactly 0666.
  fchmod(fd2, 0666);
  std::string whyNot;
  EXPECT_FALSE(OpenCommandLock(open, &whyNot));
  EXPECT_NE(whyNot.find("not private"), std::string::npos) << whyNot;
  if (geteuid() == 0) {
    // Left by another user's run: the message names the file to remove.
    fchmod(fd2, 0600);
    // Giving a file away takes root's rights. The mode is private again by now, so the owner is
    // the only ground left for refusal.
    ASSERT_EQ(fchown(fd2, 65534, 65534), 0);
    whyNot.clear();
    EXPECT_FALSE(OpenCommandLock(open, &whyNot));
    EXPECT_NE(whyNot.find("/dev/shm/" + open + " belongs to another user"), std::string::npos)
        << whyNot;
  }
  close(fd);
  close(fd2);
  shm_unlink(("/" + open).c_str());
  EXPECT_FALSE(OpenCommandLock("a/b"));
}

// What both kinds of lock must do for the threads of one process.
struct LockKind {
  const char* name;
  std::function<std::unique_ptr<ICommandLock>(const std::string&)> open;
};
void PrintTo(const LockKind& kind, std::ostream* os) { *os << kind.name; }

class CommandLockKinds : public ::testing::TestWithParam<LockKind> {
 protected:
  void TearDown() override { shm_unlink(("/" + m_name).c_str()); }
  std::unique_ptr<ICommandLock> Open() {
    auto lock = GetParam().open(m_name);
    EXPECT_TRUE(lock);
    return lock;
  }
  // The attempt needs a thread of its own, since the lock is recursive and the owner would simply
  // get it again. A lock gained here is released on the same thread, and get waits for the result,
  // so nothing stays held.
  static LockWaitResult TryFromAnotherThread(ICommandLock& lock) {
    return std::async(std::launch::async,
                      [&lock] {
                        LockWaitResult result = lock.Acquire(0);
                        if (result == LockWaitResult::kAcquired) lock.Release();
                        return result;
                      })
        .get();
  }
  std::string m_name = UniqueLockName();
};

TEST_P(CommandLockKinds, IsRecursiveForItsOwnerAndExcludesOtherThreads) {
  auto lock = Open();
  ASSERT_EQ(lock->Acquire(0), LockWaitResult::kAcquired);
  ASSERT_EQ(lock->Acquire(0), LockWaitResult::kAcquired);
  lock->Release();
  EXPECT_EQ(TryFromAnotherThread(*lock), LockWaitResult::kTimedOut) << "still held once";
  lock->Release();
  EXPECT_EQ(TryFromAnotherThread(*lock), LockWaitResult::kAcquired);
}

TEST_P(CommandLockKinds, WaitTimesOutOnTheVirtualClock) {
  auto lock = Open();
  ASSERT_EQ(lock->Acquire(0), LockWaitResult::kAcquired);
  CVirtualClock clock(0);
  // The scoped clock applies to the whole process, so the waiting thread below uses it too.
  CScopedClock scoped(clock);
  auto result = std::async(std::launch::async, [&] { return lock->Acquire(10000); }).get();
  EXPECT_EQ(result, LockWaitResult::kTimedOut);
  EXPECT_GE(clock.NowMs(), 10000u);
  lock->Release();
}

TEST_P(CommandLockKinds, HolderReleasesAtTheEndOfItsScope) {
  auto lock = Open();
  {
    CCommandLockHolder holder(*lock, 0);
    EXPECT_TRUE(holder.Owned());
    EXPECT_EQ(TryFromAnotherThread(*lock), LockWaitResult::kTimedOut);
  }
  EXPECT_EQ(TryFromAnotherThread(*lock), LockWaitResult::kAcquired);
}

// The in-process kind ignores the name and creates a new lock on each call, so a test has to share
// one lock object between its threads.
INSTANTIATE_TEST_SUITE_P(
    , CommandLockKinds,
    ::testing::Values(LockKind{"Posix", [](const std::string& n) { return OpenCommandLock(n); }},
                      LockKind{"InProcess",
                               [](const std::string&) { return CreateInProcessCommandLock(); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
