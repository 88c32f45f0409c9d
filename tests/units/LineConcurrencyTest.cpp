// A line of stations on one line database: K station directories with N burner processes
// each burn simulated cameras while the test kills burners with SIGKILL at random and restarts
// the server in the middle. Afterwards no serial is on two cameras, and no record is lost.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "tests/units/PostgresServer.h"
#include "tests/units/SimCameraBurn.h"
#include "tests/units/UnitStation.h"
#include "units/OpenUnitStore.h"

namespace {

constexpr int kStations = 3;
constexpr int kBurnersPerStation = 3;
constexpr int kCamerasPerStation = 12;
constexpr int kBurns = 150;

struct CShared {
  CSimCamera cameras[kStations][kCamerasPerStation];
  std::atomic<int> burnsStarted;
  std::atomic<int> begun;
  std::atomic<int> passes;
  std::atomic<int> refusedWrongly;
  CBurnReport begunReports[kBurns * 2];
  CBurnReport passReports[kBurns * 2];
};

// One burner of a station: burns its station's cameras until the line has started kBurns.
[[noreturn]] void RunBurner(const std::string& dir, const std::string& url, int stationIndex,
                            CShared& shared, unsigned seed) {
  std::mt19937 random(seed);
  CUnitAnswer opened;
  std::unique_ptr<IUnitStore> store;
  // The server may be restarting: a burner that cannot open waits its turn, as an operator.
  for (int attempt = 0; !store && attempt < 2000; ++attempt) {
    store = OpenUnitStore(dir, url, opened);
    if (!store) sched_yield();
  }
  if (!store) _exit(2);
  while (shared.burnsStarted.load() < kBurns) {
    const int index = int(random() % kCamerasPerStation);
    CSimCamera& camera = shared.cameras[stationIndex][index];
    CUnitBurn burn(*store, dir);
    const CBeginAnswer begun = burn.Begin(StartOf(index, camera));
    if (!begun.Ok()) {
      // A camera another burner has, the server away for its restart, or a camera that
      // presents a serial whose burn another burner of the station still holds in its journal.
      if (begun.error != UnitError::kCameraBusy && begun.error != UnitError::kDatabase &&
          begun.error != UnitError::kSerialBusy) {
        std::fprintf(stderr, "refused: %s\n", begun.message.c_str());
        shared.refusedWrongly.fetch_add(1);
      }
      sched_yield();
      continue;
    }
    shared.burnsStarted.fetch_add(1);
    CBurnReport& report = shared.begunReports[shared.begun.fetch_add(1)];
    report.burnId = begun.burnId;
    std::strncpy(report.serial, begun.serial.value_or("").c_str(), sizeof(report.serial) - 1);
    const int fate = int(random() % 10);
    const auto pause = [&random] {
      for (int spin = int(random() % 2000); spin > 0; --spin) sched_yield();
    };
    if (FinishBurn(burn, begun, camera, fate, pause))
      ReportPass(begun, shared.passReports, shared.passes);
  }
  _exit(0);
}

TEST(LineConcurrencyTest, StationsKilledAtRandomWithAServerRestartNeverPutOneSerialOnTwoCameras) {
  CPostgresServer server;
  LC_START_POSTGRES(server);
  const std::string url = server.LineUrl("line_a");
  std::vector<std::unique_ptr<CUnitStation>> stations;
  for (int i = 0; i < kStations; ++i) stations.push_back(std::make_unique<CUnitStation>());

  void* memory =
      mmap(nullptr, sizeof(CShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  CShared& shared = *new (memory) CShared{};

  std::mt19937 random(20240501);
  std::map<pid_t, int> burners;  // pid -> station
  unsigned seeds = 1;
  int kills = 0;
  bool restarted = false;
  auto spawn = [&](int station) {
    const unsigned seed = seeds++;
    const pid_t pid = fork();
    if (pid == 0) RunBurner(stations[station]->dir, url, station, shared, seed);
    burners[pid] = station;
  };
  for (int s = 0; s < kStations; ++s)
    for (int i = 0; i < kBurnersPerStation; ++i) spawn(s);
  while (!burners.empty()) {
    for (int spin = int(random() % 20000); spin > 0; --spin) sched_yield();
    if (!restarted && shared.burnsStarted >= kBurns / 2) {
      server.Restart();
      ASSERT_TRUE(server.Running());
      restarted = true;
    }
    if (random() % 3 == 0 && shared.burnsStarted < kBurns) {
      auto victim = burners.begin();
      std::advance(victim, random() % burners.size());
      kill(victim->first, SIGKILL);
      ++kills;
    }
    std::vector<int> toSpawn;
    for (auto it = burners.begin(); it != burners.end();) {
      int status = 0;
      if (waitpid(it->first, &status, WNOHANG) == it->first) {
        EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
        toSpawn.push_back(it->second);
        it = burners.erase(it);
      } else {
        ++it;
      }
    }
    for (int station : toSpawn)
      if (shared.burnsStarted < kBurns) spawn(station);
  }
  EXPECT_TRUE(restarted);
  EXPECT_GT(kills, 5);
  EXPECT_EQ(shared.refusedWrongly, 0);

  // Each station ends its dead burners and sends what their journals hold.
  std::vector<CUnitRecord> units;
  for (auto& station : stations) {
    CUnitAnswer answer;
    station->store = OpenUnitStore(station->dir, url, answer);
    ASSERT_TRUE(station->store) << answer.message;
    const CSerialStatus status = station->Store().SerialStatus();
    ASSERT_TRUE(status.Ok()) << status.message;
    units = station->Store().Units({}, answer);
    ASSERT_TRUE(answer.Ok()) << answer.message;
    for (const auto& e : std::filesystem::directory_iterator(station->dir))
      EXPECT_EQ(e.path().filename().string().rfind("units-journal-", 0), std::string::npos)
          << e.path() << " was not sent";
  }
  IUnitStore& store = stations[0]->Store();
  const CSerialStatus status = store.SerialStatus();
  EXPECT_TRUE(status.reservations.empty());
  std::map<int64_t, CUnitRecord> byId;
  for (const CUnitRecord& r : units) byId[r.id] = r;

  // No serial on two cameras of the line; each one the line holds as used.
  std::map<std::string, std::string> onCamera;
  for (int s = 0; s < kStations; ++s) {
    for (int i = 0; i < kCamerasPerStation; ++i) {
      const CSimCamera& camera = shared.cameras[s][i];
      if (!camera.valid) continue;
      const std::string where = std::to_string(s) + "/" + std::to_string(i);
      EXPECT_EQ(onCamera.count(camera.serial), 0u)
          << camera.serial << " on cameras " << onCamera[camera.serial] << " and " << where;
      onCamera[camera.serial] = where;
      const SerialState state = store.Presented(camera.serial).state;
      EXPECT_TRUE(state == SerialState::kPassed || state == SerialState::kInDoubt)
          << camera.serial << " is " << SerialStateName(state);
    }
  }
  // No record lost: every burn that began has its record, every PASS its PASS.
  for (int i = 0; i < shared.begun; ++i) {
    const CBurnReport& r = shared.begunReports[i];
    ASSERT_EQ(byId.count(r.burnId), 1u) << r.burnId;
    EXPECT_EQ(byId[r.burnId].serial, r.serial);
  }
  for (int i = 0; i < shared.passes; ++i) {
    const CBurnReport& r = shared.passReports[i];
    ASSERT_EQ(byId.count(r.burnId), 1u) << r.burnId;
    EXPECT_EQ(byId[r.burnId].result, BurnResult::kPass) << r.serial;
    EXPECT_EQ(byId[r.burnId].serial, r.serial);
  }
  EXPECT_GT(shared.passes, 20);
  RecordProperty("kills", kills);
  RecordProperty("records", int(units.size()));
  RecordProperty("passes", shared.passes.load());
  munmap(memory, sizeof(CShared));
}

}  // namespace
