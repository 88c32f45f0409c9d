// The unit database and "serial number.txt" under a crash at every point of a burn: a child
// makes the database and runs one burn (Begin, TagSent, End with PASS), stopped at each of its
// system calls in turn and killed there. Whatever the point, the database opens, the file
// holds the old number or the new one, and the serial is free exactly when the burn never
// got as far as sending its tag write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "tests/KillAtSystemCall.h"
#include "tests/units/UnitStation.h"

namespace {

enum Step { kNothing, kBegun, kTagSent, kEnded };

using Outcome = CrashOutcome;

// Runs the burn in a traced child, killing it at its stop-th system-call stop; step tells how
// far the child got.
Outcome BurnKilledAt(const std::string& dir, int stop, std::atomic<int>& step) {
  step = kNothing;
  int exitCode = 0;
  const Outcome outcome = KilledAtSystemCall(
      stop,
      [&] {
        CUnitAnswer answer;
        std::unique_ptr<IUnitStore> store = OpenStationUnitStore(dir, answer);
        if (!store) return 2;
        CUnitBurn burn(*store, dir);
        if (burn.Begin(CUnitStation::Camera("1-1")).serial != "LC-00041") return 3;
        step = kBegun;
        if (!burn.TagSent().Ok()) return 4;
        step = kTagSent;  // from here the tag write may reach the camera
        if (!burn.End(Passed()).Ok()) return 5;
        step = kEnded;
        return 0;
      },
      &exitCode);
  EXPECT_EQ(exitCode, 0);
  return outcome;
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
