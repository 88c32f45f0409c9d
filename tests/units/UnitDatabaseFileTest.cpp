// The unit database's files: refused with a clear message when they cannot serve, and left
// usable by the station user after a run as root.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/Clock.h"
#include "sim/VirtualClock.h"
#include "tests/units/UnitStation.h"
#include "units/CameraLock.h"

namespace {

// Opens the station's database and answers what the open said.
CUnitAnswer OpenAnswer(const CUnitStation& station) {
  // The store is dropped on return, so a test that calls this holds no open connection afterwards,
  // only the answer.
  CUnitAnswer answer;
  std::unique_ptr<IUnitStore> store = OpenStationUnitStore(station.dir, answer);
  // Store and answer must agree: a null store comes with an error, an open one with Ok.
  EXPECT_EQ(store == nullptr, !answer.Ok());
  return answer;
}

TEST(UnitDatabaseFileTest, ADamagedOrUnusableFileIsRefusedNamingTheFileAndWhatToDo) {
  struct CCase {
    const char* name;
    std::function<void(const CUnitStation&)> spoil;
    const char* says;
  };
  const CCase cases[] = {
      {"not a database",
       [](const CUnitStation& s) { std::ofstream(s.Path("units.db")) << std::string(8192, 'x'); },
       "is damaged"},
      {"a directory", [](const CUnitStation& s) { mkdir(s.Path("units.db").c_str(), 0755); },
       "cannot use"},
      {"made by a newer program",
       [](const CUnitStation& s) {
         sqlite3* db = nullptr;
         sqlite3_open(s.Path("units.db").c_str(), &db);
         sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       },
       "newer Lumicarve"},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh station for each case, spoiled before its first open, so the open meets the bad file
    // and no database made earlier.
    CUnitStation station;
    c.spoil(station);
    const CUnitAnswer answer = OpenAnswer(station);
    // The three causes share one error value; what tells them apart for the user is the text,
    // checked below.
    EXPECT_EQ(answer.error, UnitError::kDatabase);
    EXPECT_NE(answer.message.find(station.Path("units.db")), std::string::npos) << answer.message;
    EXPECT_NE(answer.message.find(c.says), std::string::npos) << answer.message;
    EXPECT_NE(answer.message.find("nothing is burned"), std::string::npos) << answer.message;
  }
}

TEST(UnitDatabaseFileTest, ADatabaseLockedLongerThanTheBoundRefusesTheStart) {
  CUnitStation station;
  CVirtualClock clock;
  CScopedClock scoped(clock);
  // Opened before the lock is taken, so the open succeeds and the refusal comes from Begin.
  IUnitStore& store = station.Store();
  // Another program holds the write lock and does not let go.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(station.Path("units.db").c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once; a plain BEGIN would wait for the first write and
  // leave the database free.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const uint64_t before = clock.NowMs();
  CUnitBurn burn(store, station.dir);
  const CBeginAnswer answer = burn.Begin(CUnitStation::Camera("1-1"));
  EXPECT_EQ(answer.error, UnitError::kDatabase);
  EXPECT_NE(answer.message.find("stayed locked"), std::string::npos) << answer.message;
  // Begin keeps trying for at least 10000 ms and gives up before 11000 ms, both read from the
  // virtual clock.
  EXPECT_GE(clock.NowMs() - before, 10000u);
  EXPECT_LT(clock.NowMs() - before, 11000u);
  EXPECT_FALSE(CameraLockHeld(station.dir, "1-1")) << "a refused burn lets the camera go";
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // The same burn object can begin again after a refusal, once the lock is gone.
  EXPECT_TRUE(burn.Begin(CUnitStation::Camera("1-1")).Ok());
}

TEST(UnitDatabaseFileTest, ARunAsRootLeavesEveryFileToTheStationDirectorysOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  CUnitStation station;
  constexpr uid_t kStationUser = 4321;
  constexpr gid_t kStationGroup = 4322;
  ASSERT_EQ(chown(station.dir.c_str(), kStationUser, kStationGroup), 0);
  ASSERT_EQ(chown(station.Path("serial number.txt").c_str(), kStationUser, kStationGroup), 0);
  {
    // The first call of Store() makes the database, after the chown above: root creates these
    // files in a directory that already belongs to another user.
    CUnitBurn burn(station.Store(), station.dir);
    ASSERT_TRUE(burn.Begin(CUnitStation::Camera("1-1")).Ok());
    ASSERT_TRUE(burn.TagSent().Ok());
    ASSERT_TRUE(burn.End(Passed()).Ok());
    ASSERT_EQ(station.FileOffers(), "LC-00042");
    // Checked while the store is still open, because SQLite normally removes the -wal and -shm
    // files when the last connection closes.
    for (const char* name : {"units.db", "units.db-wal", "units.db-shm", "serial number.txt",
                             "units-camera-1-1.lock"}) {
      SCOPED_TRACE(name);
      struct stat st {};
      ASSERT_EQ(stat(station.Path(name).c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, kStationUser);
      EXPECT_EQ(st.st_gid, kStationGroup);
    }
  }
}

TEST(UnitDatabaseFileTest, ALockFileNameNeverLeavesTheStationDirectory) {
  // Letters, digits, dots and hyphens stay as they are here, while a slash becomes %2F and a space
  // %20. With no slash left, the ".." is only part of a file name.
  EXPECT_EQ(CameraLockFileName("1-1.2"), "units-camera-1-1.2.lock");
  EXPECT_EQ(CameraLockFileName("../x/y"), "units-camera-..%2Fx%2Fy.lock");
  EXPECT_EQ(CameraLockFileName("a b"), "units-camera-a%20b.lock");
}

}  // namespace
