// The unit database and "serial number.txt" under a crash at every point of a burn: a child
// makes the database and runs one burn (Begin, TagSent, End with PASS), stopped at each of its
// system calls in turn and killed there. Whatever the point, the database opens, the file
// holds the old number or the new one, and the serial is free exactly when the burn never
// got as far as sending its tag write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "tests/units/UnitStation.h"

namespace {

enum Step { kNothing, kBegun, kTagSent, kEnded };

enum class Outcome { kKilled, kFinished, kNoTrace };

// Runs the burn in a traced child, killing it at its stop-th system-call stop (entries and
// exits both count); step tells how far the child got.
Outcome BurnKilledAt(const std::string& dir, int stop, std::atomic<int>& step) {
  step = kNothing;
  const pid_t child = fork();
  if (child == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(77);
    raise(SIGSTOP);
    CUnitAnswer answer;
    std::unique_ptr<IUnitStore> store = OpenStationUnitStore(dir, answer);
    if (!store) _exit(2);
    CUnitBurn burn(*store, dir);
    if (burn.Begin(CUnitStation::Camera("1-1")).serial != "LC-00041") _exit(3);
    step = kBegun;
    if (!burn.TagSent().Ok()) _exit(4);
    step = kTagSent;  // from here the tag write may reach the camera
    if (!burn.End(Passed()).Ok()) _exit(5);
    step = kEnded;
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status)) return Outcome::kNoTrace;
  ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_EXITKILL | PTRACE_O_TRACESYSGOOD);
  for (int n = 0;; ++n) {
    if (n == stop) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return Outcome::kKilled;
    }
    ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      return Outcome::kFinished;
    }
    if (WIFSIGNALED(status)) return Outcome::kFinished;
  }
}

TEST(UnitCrashTest, ACrashAtAnyPointOfABurnLeavesTheSerialUsedExactlyWhenItsTagWriteWasSent) {
  auto* step =
      static_cast<std::atomic<int>*>(mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                                          MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(step, MAP_FAILED);
  const std::string before = "LC-*****\r\nLC-00041\r\n";
  const std::string after = "LC-*****\r\nLC-00042\r\n";
  int points = 0;
  for (int stop = 0;; ++stop) {
    CUnitStation station(before);
    const Outcome outcome = BurnKilledAt(station.dir, stop, *step);
    if (outcome == Outcome::kNoTrace) GTEST_SKIP() << "this machine does not allow tracing";
    SCOPED_TRACE("killed at stop " + std::to_string(stop) + " after step " +
                 std::to_string(step->load()));
    const std::string file = station.ReadFile("serial number.txt");
    EXPECT_TRUE(file == before || file == after) << file;

    IUnitStore& store = station.Store();
    const SerialState state = store.Presented("LC-00041").state;
    const bool used = state == SerialState::kPassed || state == SerialState::kInDoubt;
    EXPECT_TRUE(used || state == SerialState::kNone) << SerialStateName(state);
    if (*step >= kTagSent) {
      EXPECT_TRUE(used);
    }
    if (*step == kEnded) {
      EXPECT_EQ(state, SerialState::kPassed);
    }
    CUnitBurn next(store, station.dir);
    const CBeginAnswer begun = next.Begin(CUnitStation::Camera("1-2"));
    ASSERT_TRUE(begun.Ok()) << begun.message;
    EXPECT_EQ(begun.serial, used ? "LC-00042" : "LC-00041");
    if (outcome == Outcome::kFinished) {
      EXPECT_EQ(*step, kEnded);
      EXPECT_EQ(file, after);
      break;
    }
    ++points;
    ASSERT_LT(stop, 20000);
  }
  EXPECT_GT(points, 100) << "the burn makes its system calls";
  RecordProperty("points", points);
  munmap(step, sizeof(std::atomic<int>));
}

}  // namespace
