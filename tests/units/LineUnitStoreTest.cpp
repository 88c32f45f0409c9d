// The line database's rules, against a PostgreSQL server of the test's own: the setting, the
// line's range and the stations' files, alive or dead burners, the journal of a burn that lost
// the server, and moving a station's own database in.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tests/units/ChildTalk.h"
#include "tests/units/PostgresServer.h"
#include "tests/units/UnitStation.h"
#include "units/LineUnitStore.h"
#include "units/MigrateToLine.h"
#include "units/OpenUnitStore.h"
#include "units/PgConnection.h"

namespace {

// A station of the line: its own directory and "serial number.txt", its store on the line.
void JoinLine(CUnitStation& station, const std::string& url, CUnitStoreOptions options = {}) {
  options.utcNowMs = [&station] { return station.nowMs; };
  options.host = "station-1";
  CUnitAnswer answer;
  station.store = OpenUnitStore(station.dir, url, answer, options);
  ASSERT_TRUE(station.store) << answer.message;
}

std::string BurnThrough(CUnitStation& station, const std::string& location, const CBurnEnd& end,
                        std::vector<std::string>* notes = nullptr) {
  CUnitBurn burn(station.Store(), station.dir);
  const CBeginAnswer begun = burn.Begin(CUnitStation::Camera(location));
  EXPECT_TRUE(begun.Ok()) << begun.message;
  if (notes) *notes = begun.notes;
  EXPECT_TRUE(burn.TagSent().Ok());
  EXPECT_TRUE(burn.End(end).Ok());
  return begun.serial.value_or("");
}

bool AnyNoteHas(const std::vector<std::string>& notes, const std::string& text) {
  return std::any_of(notes.begin(), notes.end(),
                     [&](const std::string& n) { return n.find(text) != std::string::npos; });
}

std::vector<std::string> JournalFiles(const CUnitStation& station) {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(station.dir))
    if (e.path().filename().string().rfind("units-journal-", 0) == 0)
      files.push_back(e.path().filename());
  return files;
}

TEST(LineUnitStoreTest, ASettingWithAPasswordOrOfAnotherKindIsRefusedAndNeverRepeated) {
  const std::pair<const char*, const char*> cases[] = {
      {"postgresql://line:s3cret@db.line/units", "holds a password"},
      {"postgres://line:s3cret@db.line", "holds a password"},
      {"postgresql://line@db.line/units?password=s3cret", "holds a password"},
      {"postgresql://line@db.line/units?sslmode=require&password=s3cret", "holds a password"},
      {"postgresql://line:s3cret@/units?host=/run/line", "holds a password"},
      {"postgresql://line@db.line/units?password=%73%33cret", "holds a password"},
      {"postgresql://line:s3cret@db.line/units?bogus=1", "not a valid connection string"},
      {"host=db.line password=s3cret", "must be empty"},
      {"mysql://line:s3cret@db.line", "must be empty"},
  };
  CUnitStation station;
  for (const auto& [setting, says] : cases) {
    SCOPED_TRACE(setting);
    CUnitAnswer answer;
    EXPECT_FALSE(OpenUnitStore(station.dir, setting, answer));
    EXPECT_EQ(answer.error, UnitError::kRefused);
    EXPECT_NE(answer.message.find(says), std::string::npos) << answer.message;
    EXPECT_EQ(answer.message.find("s3cret"), std::string::npos) << answer.message;
    EXPECT_EQ(UnitDatabaseName(setting).find("s3cret"), std::string::npos);
    const CMigrateReport moved = MigrateStationToLine(station.dir, setting);
    EXPECT_FALSE(moved.Ok());
    EXPECT_EQ(moved.message.find("s3cret"), std::string::npos) << moved.message;
  }
  // Nothing was made in the station directory: no database of either kind was opened.
  EXPECT_FALSE(std::filesystem::exists(station.Path("units.db")));
  EXPECT_EQ(UnitDatabaseName(" "), "the station's unit database");
  EXPECT_EQ(UnitDatabaseName("postgresql://line@db.line/units"), "postgresql://line@db.line/units");
}

TEST(LineUnitStoreTest, AnEmptyLineTakesItsRangeFromItsFirstStationAndEveryFileShowsTheLines) {
  CPostgresServer server;
  LC_START_POSTGRES(server);
  const std::string url = server.LineUrl("line_a");
  CUnitStation first("LC-*****\r\nLC-00041\r\n");
  CUnitStation second("XY-****\r\nXY-0007\r\n");
  JoinLine(first, url);
  JoinLine(second, url);

  std::vector<std::string> notes;
  EXPECT_EQ(BurnThrough(first, "1-1", Passed(), &notes), "LC-00041");
  EXPECT_TRUE(AnyNoteHas(notes,
                         "The line database is new: its serials are LC-***** from "
                         "LC-00041"));
  // The second station's own range is not taken: it burns the line's next serial, says so,
  // and its file shows the line's range from then on.
  EXPECT_EQ(BurnThrough(second, "1-1", Passed(), &notes), "LC-00042");
  EXPECT_TRUE(AnyNoteHas(notes, "XY-0007: it is not taken")) << notes.size();
  EXPECT_EQ(second.ReadFile("serial number.txt"), "LC-*****\r\nLC-00043\r\n");
  // The first station's file catches up at its next call that moves the floor.
  EXPECT_EQ(BurnThrough(first, "1-1", Passed()), "LC-00043");
  EXPECT_EQ(first.FileOffers(), "LC-00044");

  // A hand edit is reported, recorded and not taken; the file shows the line's again.
  first.WriteSerialFile("LC-*****\r\nLC-00010\r\n");
  EXPECT_EQ(BurnThrough(first, "1-1", Passed(), &notes), "LC-00044");
  EXPECT_TRUE(AnyNoteHas(notes, "LC-00010 by hand: it is not taken"));
  EXPECT_EQ(first.FileOffers(), "LC-00045");
  EXPECT_EQ(
      server.Value("SELECT count(*) FROM events WHERE what LIKE '%LC-00010, not taken'", "line_a"),
      "1");

  // The line engineer changes the range: every station burns from it.
  ASSERT_TRUE(second.Store().SetFloor("LC-00100", "eng").Ok());
  EXPECT_EQ(second.FileOffers(), "LC-00100");
  EXPECT_EQ(BurnThrough(first, "1-1", Passed()), "LC-00100");
  ASSERT_TRUE(first.Store().SetRange("LB-***", "LB-500", "eng").Ok());
  EXPECT_EQ(first.ReadFile("serial number.txt"), "LB-***\r\nLB-500\r\n");
  EXPECT_EQ(BurnThrough(second, "1-2", Passed()), "LB-500");
  EXPECT_EQ(second.ReadFile("serial number.txt"), "LB-***\r\nLB-501\r\n");
  const CSerialStatus status = first.Store().SerialStatus();
  EXPECT_EQ(status.templateText, "LB-***");
  EXPECT_EQ(status.nextFree, "LB-501");
  // While a burn holds a serial, the file offers the next free one.
  CUnitBurn held(first.Store(), first.dir);
  ASSERT_EQ(held.Begin(CUnitStation::Camera("1-3")).serial, "LB-501");
  EXPECT_EQ(first.FileOffers(), "LB-502");
}

// A burner on station A that lost its connection, as the others see it, and one that died.
TEST(LineUnitStoreTest, ABurnerIsDeadOnlyWhenItsCameraIsFreeOnItsStationOrItsLeaseRanOut) {
  CPostgresServer server;
  LC_START_POSTGRES(server);
  const std::string url = server.LineUrl("line_a");
  CUnitStation a;
  CUnitStation b;
  CUnitStoreOptions noRenewal;
  noRenewal.renewEveryMs = 0;
  JoinLine(a, url, noRenewal);
  JoinLine(b, url);

  CUnitBurn reserved(a.Store(), a.dir);
  ASSERT_EQ(reserved.Begin(CUnitStation::Camera("1-1")).serial, "LC-00041");
  CUnitBurn tagSent(a.Store(), a.dir);
  ASSERT_EQ(tagSent.Begin(CUnitStation::Camera("1-2")).serial, "LC-00042");
  ASSERT_TRUE(tagSent.TagSent().Ok());

  // The server drops A's connection (and with it every lock A held there): A still burns.
  server.Sql(
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
      "WHERE application_name = 'lumicarve'");
  CUnitStation aAgain;  // a second burner of station A, in the same directory
  aAgain.dir.swap(a.dir);
  JoinLine(aAgain, url);
  for (CUnitStation* other : {&b, &aAgain}) {
    const CSerialStatus status = other->Store().SerialStatus();
    ASSERT_TRUE(status.Ok()) << status.message;
    EXPECT_EQ(status.reservations.size(), 2u) << "alive: its lease runs, its cameras are locked";
    EXPECT_EQ(other->Store().Release("LC-00042", "eng").error, UnitError::kRefused);
  }
  aAgain.dir.swap(a.dir);

  // A's lease runs out (its station is gone from the network): another station puts both
  // serials in doubt, as A may have sent either tag write without the server. The engineer
  // may release them only once A has had the time to finish a burn it had begun.
  const std::string session = b.Store().SerialStatus().reservations.at(0).session;
  server.Sql("UPDATE burners SET expires_ms = " + std::string(kServerNowMs) +
                 " - 1000 WHERE session = '" + session + "'",
             "line_a");
  CSerialStatus status = b.Store().SerialStatus();
  EXPECT_TRUE(status.reservations.empty());
  ASSERT_EQ(status.inDoubt.size(), 2u);
  const CUnitAnswer early = b.Store().Release("LC-00041", "eng");
  EXPECT_EQ(early.error, UnitError::kRefused);
  EXPECT_NE(early.message.find("may still be finishing its burn"), std::string::npos)
      << early.message;
  CUnitBurn other(b.Store(), b.dir);
  EXPECT_EQ(other.Begin(CUnitStation::Camera("1-1")).serial, "LC-00043");
  other.End(Failed(41500));

  // A comes back: its PASS is recorded after all, and the serial it never wrote is free.
  const CEndAnswer passed = tagSent.End(Passed());
  ASSERT_TRUE(passed.Ok()) << passed.message;
  EXPECT_EQ(b.Store().Presented("LC-00042").state, SerialState::kPassed);
  ASSERT_TRUE(reserved.End(Failed(41500)).Ok());
  EXPECT_EQ(b.Store().Presented("LC-00041").state, SerialState::kNone);
  CUnitAnswer answer;
  const std::vector<CUnitRecord> units = b.Store().Units({}, answer);
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[1].result, BurnResult::kPass);
  EXPECT_EQ(units[0].result, BurnResult::kFail);
  EXPECT_TRUE(JournalFiles(a).empty());
}

TEST(LineUnitStoreTest, ABurnThatLostTheServerFinishesAndItsJournalIsSentBeforeTheNextSerial) {
  CPostgresServer server;
  LC_START_POSTGRES(server);
  const std::string url = server.LineUrl("line_a");
  CUnitStation a;
  CUnitStation b;
  uint64_t leaseClock = 0;
  CUnitStoreOptions options;
  options.renewEveryMs = 0;
  options.leaseClockMs = [&leaseClock] { return leaseClock; };
  JoinLine(a, url, options);
  JoinLine(b, url);

  CUnitBurn finishes(a.Store(), a.dir);
  ASSERT_EQ(finishes.Begin(CUnitStation::Camera("1-1")).serial, "LC-00041");
  CUnitBurn late(a.Store(), a.dir);
  ASSERT_EQ(late.Begin(CUnitStation::Camera("1-2")).serial, "LC-00042");
  server.Stop();

  const CUnitAnswer tag = finishes.TagSent();
  ASSERT_TRUE(tag.Ok()) << tag.message;
  const CEndAnswer end = finishes.End(Passed());
  ASSERT_TRUE(end.Ok()) << "the PASS is shown: its record is on disk";
  EXPECT_EQ(end.serialState, SerialState::kPassed);
  const std::vector<std::string> journals = JournalFiles(a);
  ASSERT_EQ(journals.size(), 1u);
  EXPECT_NE(a.ReadFile(journals[0]).find("end "), std::string::npos);

  // Past the lease, no tag write goes out without the server; the burn fails before it.
  leaseClock += options.leaseMs;
  const CUnitAnswer refused = late.TagSent();
  EXPECT_EQ(refused.error, UnitError::kDatabase);
  EXPECT_NE(refused.message.find("the tag write is not sent"), std::string::npos);
  EXPECT_TRUE(late.End(Failed(41500)).Ok());

  // No new burn starts without the server, and the operator is told why.
  CUnitBurn next(a.Store(), a.dir);
  const CBeginAnswer offline = next.Begin(CUnitStation::Camera("1-3"));
  EXPECT_EQ(offline.error, UnitError::kDatabase);
  EXPECT_NE(offline.message.find("Cannot reach the line database"), std::string::npos);
  EXPECT_NE(offline.message.find("nothing is burned"), std::string::npos);

  server.Restart();
  // Until A sends its journal, the others see its burns still running.
  const CSerialStatus seen = b.Store().SerialStatus();
  ASSERT_TRUE(seen.Ok()) << seen.message;
  EXPECT_EQ(seen.reservations.size(), 2u);
  const CBeginAnswer begun = next.Begin(CUnitStation::Camera("1-3"));
  ASSERT_TRUE(begun.Ok()) << begun.message;
  EXPECT_EQ(begun.serial, "LC-00042") << "the journal went first: 41 passed, 42 free again";
  EXPECT_TRUE(JournalFiles(a).empty());
  next.End(Failed(41500));
  CUnitAnswer answer;
  const std::vector<CUnitRecord> units = b.Store().Units({}, answer);
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[0].result, BurnResult::kPass);
  EXPECT_EQ(units[0].serialState, SerialState::kPassed);
  EXPECT_EQ(units[1].serialState, SerialState::kReleased);
}

TEST(LineUnitStoreTest, TheJournalOfABurnerKilledWithoutTheServerIsSentByItsStation) {
  CPostgresServer server;
  LC_START_POSTGRES(server);
  const std::string url = server.LineUrl("line_a");
  CUnitStation a;
  CChildTalk talk;
  ASSERT_TRUE(talk.Open());
  const pid_t child = fork();
  if (child == 0) {
    CUnitAnswer answer;
    CUnitStoreOptions options;
    options.host = "station-1";  // the station's, as JoinLine gives it
    std::unique_ptr<IUnitStore> store = OpenUnitStore(a.dir, url, answer, options);
    char reply = 'n';
    if (store) {
      auto* burn = new CUnitBurn(*store, a.dir);  // never ended: the burner is killed
      if (burn->Begin(CUnitStation::Camera("1-1")).Ok()) {
        talk.ToParent('y');
        talk.FromParent();  // the server is gone now
        reply = burn->TagSent().Ok() ? 'y' : 'n';
      }
    }
    talk.ToParent(reply);
    pause();
  }
  std::optional<char> reply = talk.FromChild();
  ASSERT_TRUE(reply);
  ASSERT_EQ(*reply, 'y');
  server.Stop();
  talk.ToChild('g');
  reply = talk.FromChild();
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, 'y') << "the tag write was kept in the journal";
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_EQ(JournalFiles(a).size(), 1u);

  server.Restart();
  JoinLine(a, url);
  CUnitBurn next(a.Store(), a.dir);
  const CBeginAnswer begun = next.Begin(CUnitStation::Camera("1-2"));
  ASSERT_TRUE(begun.Ok()) << begun.message;
  EXPECT_EQ(begun.serial, "LC-00042") << "41 went out with its tag write: in doubt";
  EXPECT_TRUE(JournalFiles(a).empty());
  const CSerialStatus status = a.Store().SerialStatus();
  ASSERT_TRUE(status.Ok()) << status.message;
  ASSERT_EQ(status.inDoubt.size(), 1u);
  EXPECT_EQ(status.inDoubt[0].serial, "LC-00041");
  EXPECT_EQ(status.inDoubt[0].result, BurnResult::kDied);
}

TEST(LineUnitStoreTest, MovingAStationInKeepsEveryRecordAndReportsASerialInBothHistories) {
  CPostgresServer server;
  LC_START_POSTGRES(server);
  const std::string url = server.LineUrl("line_a");
  // The line has burned LC-00041 and LC-00042 already.
  CUnitStation onLine;
  JoinLine(onLine, url);
  BurnThrough(onLine, "1-1", Passed());
  BurnThrough(onLine, "1-1", Passed());

  // A station with its own database: LC-00042 passed (also on the line's books), LC-00043 in
  // doubt, LC-00044 passed, and an OTP burn without serial.
  CUnitStation own("LC-*****\r\nLC-00042\r\n");
  BurnThrough(own, "2-1", Passed());
  BurnThrough(own, "2-1", Failed(41512));
  BurnThrough(own, "2-1", Passed());
  CBurnStart otp = CUnitStation::Camera("2-2");
  otp.takesSerial = false;
  {
    CUnitBurn burn(own.Store(), own.dir);
    ASSERT_TRUE(burn.Begin(otp).Ok());
    burn.End(Passed());
  }
  CUnitAnswer answer;
  const std::vector<CUnitRecord> before = own.Store().Units({}, answer);
  own.store.reset();

  const CMigrateReport moved = MigrateStationToLine(own.dir, url);
  ASSERT_TRUE(moved.Ok()) << moved.message;
  EXPECT_EQ(moved.records, 4);
  EXPECT_EQ(moved.inBoth, std::vector<std::string>{"LC-00042"});
  EXPECT_TRUE(AnyNoteHas(moved.notes, "LC-00042"));
  EXPECT_EQ(MigrateStationToLine(own.dir, url).error, UnitError::kRefused) << "only once";

  JoinLine(own, url);
  const std::vector<CUnitRecord> after = own.Store().Units({}, answer);
  ASSERT_EQ(after.size(), 6u);
  for (size_t i = 0; i < before.size(); ++i) {
    const CUnitRecord& was = before[i];
    const CUnitRecord& is = after[2 + i];
    EXPECT_EQ(is.serial, was.serial);
    EXPECT_EQ(is.serialState, was.serialState);
    EXPECT_EQ(is.result, was.result);
    EXPECT_EQ(is.startUtcMs, was.startUtcMs);
    EXPECT_EQ(is.session, was.session);
    EXPECT_EQ(is.station, std::filesystem::canonical(own.dir).string());
  }
  EXPECT_EQ(own.Store().Presented("LC-00043").state, SerialState::kInDoubt);
  EXPECT_EQ(own.Store().Presented("LC-00044").state, SerialState::kPassed);
  EXPECT_EQ(BurnThrough(own, "2-1", Passed()), "LC-00045");
  EXPECT_EQ(BurnThrough(onLine, "1-1", Passed()), "LC-00046");
  // The station's own file keeps its history, and says where it went.
  own.store.reset();
  CUnitAnswer opened;
  std::unique_ptr<IUnitStore> station = OpenUnitStore(own.dir, "", opened);
  ASSERT_TRUE(station);
  EXPECT_EQ(station->Units({}, answer).size(), 4u);
}

}  // namespace
