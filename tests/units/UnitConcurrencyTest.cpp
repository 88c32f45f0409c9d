// Many burners on one station, killed at random: four processes burn simulated cameras
// through the unit database while the test kills them with SIGKILL at random instants and
// starts new ones. Afterwards the database and the cameras must agree.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include "tests/units/SimCameraBurn.h"
#include "tests/units/UnitStation.h"

namespace {

constexpr int kBurners = 4;
constexpr int kCameras = 50;
constexpr int kBurns = 160;

struct CShared {
  CSimCamera cameras[kCameras];
  std::atomic<int> burnsStarted;
  std::atomic<int> refusedWrongly;
  std::atomic<int> passes;
  CBurnReport passReports[kBurns * 2];
};

// One burner: burns random cameras until the station has started kBurns burns.
[[noreturn]] void RunBurner(const std::string& dir, CShared& shared, unsigned seed) {
  std::mt19937 random(seed);
  CUnitAnswer opened;
  std::unique_ptr<IUnitStore> store = OpenStationUnitStore(dir, opened);
  if (!store) {
    std::fprintf(stderr, "burner: %s\n", opened.message.c_str());
    _exit(2);
  }
  while (shared.burnsStarted.fetch_add(1) < kBurns) {
    const int index = int(random() % kCameras);
    CSimCamera& camera = shared.cameras[index];
    CUnitBurn burn(*store, dir);
    const CBeginAnswer begun = burn.Begin(StartOf(index, camera));
    if (!begun.Ok()) {
      if (begun.error != UnitError::kCameraBusy) shared.refusedWrongly.fetch_add(1);
      continue;
    }
    const int fate = int(random() % 10);
    if (FinishBurn(burn, begun, camera, fate, [] {}))
      ReportPass(begun, shared.passReports, shared.passes);
  }
  _exit(0);
}

TEST(UnitConcurrencyTest, BurnersKilledAtRandomNeverPutOneSerialOnTwoCameras) {
  CUnitStation station;
  void* memory =
      mmap(nullptr, sizeof(CShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  CShared& shared = *new (memory) CShared{};

  std::mt19937 random(20240501);
  std::set<pid_t> burners;
  unsigned seeds = 1;
  int kills = 0;
  auto spawn = [&] {
    const unsigned seed = seeds++;
    const pid_t pid = fork();
    if (pid == 0) RunBurner(station.dir, shared, seed);
    burners.insert(pid);
  };
  for (int i = 0; i < kBurners; ++i) spawn();
  while (!burners.empty()) {
    // A random instant: a random number of turns of the scheduler.
    for (int spin = int(random() % 20000); spin > 0; --spin) sched_yield();
    if (random() % 3 == 0 && shared.burnsStarted < kBurns) {
      auto victim = burners.begin();
      std::advance(victim, random() % burners.size());
      kill(*victim, SIGKILL);
      ++kills;
    }
    for (auto it = burners.begin(); it != burners.end();) {
      int status = 0;
      if (waitpid(*it, &status, WNOHANG) == *it) {
        EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 0);
        it = burners.erase(it);
      } else {
        ++it;
      }
    }
    while (shared.burnsStarted < kBurns && burners.size() < size_t(kBurners)) spawn();
  }
  EXPECT_GT(kills, 5);
  EXPECT_EQ(shared.refusedWrongly, 0);

  IUnitStore& store = station.Store();
  const CSerialStatus status = store.SerialStatus();
  ASSERT_TRUE(status.Ok()) << status.message;
  EXPECT_TRUE(status.reservations.empty()) << "every dead burner's reservation is resolved";
  std::set<std::string> inDoubt;
  for (const CUnitRecord& r : status.inDoubt) inDoubt.insert(r.serial);
  CUnitAnswer answer;
  const std::vector<CUnitRecord> units = store.Units({}, answer);
  std::map<int64_t, CUnitRecord> byId;
  for (const CUnitRecord& r : units) byId[r.id] = r;

  // No serial on two cameras that hold valid code; each one the database holds as used.
  std::map<std::string, int> onCamera;
  for (int i = 0; i < kCameras; ++i) {
    const CSimCamera& camera = shared.cameras[i];
    if (!camera.valid) continue;
    const std::string serial = camera.serial;
    EXPECT_EQ(onCamera.count(serial), 0u)
        << serial << " on cameras " << onCamera[serial] << " and " << i;
    onCamera[serial] = i;
    const SerialState state = store.Presented(serial).state;
    EXPECT_TRUE(state == SerialState::kPassed || state == SerialState::kInDoubt)
        << serial << " on camera " << i << " is " << SerialStateName(state);
    if (state == SerialState::kInDoubt) {
      EXPECT_EQ(inDoubt.count(serial), 1u) << serial;
    }
  }

  // Every PASS has its record.
  for (int i = 0; i < shared.passes; ++i) {
    const CBurnReport& report = shared.passReports[i];
    ASSERT_EQ(byId.count(report.burnId), 1u);
    EXPECT_EQ(byId[report.burnId].result, BurnResult::kPass);
    EXPECT_EQ(byId[report.burnId].serial, report.serial);
  }

  // No serial used up by a burn that never sent its tag write: a serial that no burn took
  // past the tag write is free.
  std::map<std::string, bool> reachedTag;
  for (const CUnitRecord& r : units) {
    if (r.serial.empty()) continue;
    const bool tag =
        r.serialState == SerialState::kPassed || r.serialState == SerialState::kInDoubt;
    reachedTag[r.serial] = reachedTag[r.serial] || tag;
  }
  for (const auto& [serial, tag] : reachedTag) {
    if (tag) continue;
    EXPECT_EQ(store.Presented(serial).state, SerialState::kNone) << serial;
  }
  // Every serial in doubt is listed.
  for (const CUnitRecord& r : units) {
    if (r.serialState == SerialState::kInDoubt &&
        store.Presented(r.serial).state == SerialState::kInDoubt) {
      EXPECT_EQ(inDoubt.count(r.serial), 1u) << r.serial;
    }
  }

  EXPECT_GT(shared.passes, 20);
  EXPECT_GT(units.size(), size_t(kBurns / 2));
  RecordProperty("kills", kills);
  RecordProperty("records", int(units.size()));
  RecordProperty("in_doubt", int(inDoubt.size()));
  munmap(memory, sizeof(CShared));
}

}  // namespace
