// The unit database's rules for one station, burn by burn.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "tests/units/ChildTalk.h"
#include "tests/units/UnitStation.h"
#include "units/CameraLock.h"

namespace {

// Runs one burn to its end: tag sent when tagSent, then the end given.
std::string BurnThrough(CUnitStation& station, const CBurnStart& start, bool tagSent,
                        const CBurnEnd& end) {
  // The burn ends with this call, so the next one can use the same camera again.
  CUnitBurn burn(station.Store(), station.dir);
  const CBeginAnswer begun = burn.Begin(start);
  // The ASSERT_ macros return without a value and cannot be used in a function that returns a
  // string; a refused start is reported here and the helper goes on.
  EXPECT_TRUE(begun.Ok()) << begun.message;
  if (tagSent) {
    EXPECT_TRUE(burn.TagSent().Ok());
  }
  EXPECT_TRUE(burn.End(end).Ok());
  return begun.serial.value_or("");
}

std::vector<std::string> Serials(const std::vector<CUnitRecord>& records) {
  std::vector<std::string> serials;
  for (const CUnitRecord& r : records) serials.push_back(r.serial);
  return serials;
}

TEST(UnitStoreTest, APassRecordsTheWholeBurnAndMovesTheFloor) {
  CUnitStation station;
  CUnitBurn burn(station.Store(), station.dir);
  CBurnStart start = CUnitStation::Camera("1-1.2", "OLD-7");
  start.port = "port 3 hub 1";
  const CBeginAnswer begun = burn.Begin(start);
  ASSERT_TRUE(begun.Ok()) << begun.message;
  EXPECT_EQ(begun.serial, "LC-00041");
  // The file shows the lowest free serial: not the one a burn holds.
  EXPECT_EQ(station.FileOffers(), "LC-00042");
  // Moves the time between start and end, so the two times in the record must differ by exactly
  // 7000 ms.
  station.nowMs += 7000;
  ASSERT_TRUE(burn.TagSent().Ok());
  const CEndAnswer ended = burn.End(Passed());
  ASSERT_TRUE(ended.Ok()) << ended.message;
  EXPECT_EQ(ended.serialState, SerialState::kPassed);
  // The rewrite changes only the number: the template line and the CR LF line ends stay.
  EXPECT_EQ(station.ReadFile("serial number.txt"), "LC-*****\r\nLC-00042\r\n");

  CUnitAnswer answer;
  const std::vector<CUnitRecord> units = station.Store().Units({}, answer);
  ASSERT_EQ(units.size(), 1u);
  const CUnitRecord& r = units[0];
  EXPECT_EQ(r.serial, "LC-00041");
  EXPECT_EQ(r.serialState, SerialState::kPassed);
  EXPECT_EQ(r.result, BurnResult::kPass);
  EXPECT_EQ(r.location, "1-1.2");
  EXPECT_EQ(r.port, "port 3 hub 1");
  // Only the revision differs between the two sets of ids, so these two lines show that before and
  // after are not mixed up.
  EXPECT_EQ(r.before.rev, 0x0100);
  EXPECT_EQ(r.after.rev, 0x0101);
  EXPECT_EQ(r.presentedSerial, "OLD-7");
  EXPECT_EQ(r.controller, "VTX7372");
  EXPECT_EQ(r.storageKind, "SPI flash");
  EXPECT_EQ(r.imageName, "fw.vxf");
  EXPECT_EQ(r.imageSha256, std::string(64, 'a'));
  EXPECT_EQ(r.startUtcMs, 1714557600000);
  EXPECT_EQ(r.endUtcMs, 1714557607000);
  EXPECT_EQ(r.host, "station-1");
  EXPECT_EQ(r.session.size(), 32u);
  EXPECT_EQ(r.burnerPid, getpid());
  EXPECT_EQ(r.programVersion, "2.65");
}

TEST(UnitStoreTest, TwoBurnersAtOnceGetTwoSerials) {
  CUnitStation station;
  // All burns here share one store and one process, so a camera has to be held for each burn and
  // not for each process.
  CUnitBurn first(station.Store(), station.dir);
  CUnitBurn second(station.Store(), station.dir);
  const CBeginAnswer a = first.Begin(CUnitStation::Camera("1-1"));
  const CBeginAnswer b = second.Begin(CUnitStation::Camera("1-2"));
  ASSERT_TRUE(a.Ok() && b.Ok()) << a.message << b.message;
  EXPECT_EQ(a.serial, "LC-00041");
  EXPECT_EQ(b.serial, "LC-00042");
  // The answer also says why a lower serial was passed over, so a gap can be explained to the
  // user.
  EXPECT_EQ(SkippedText(b.skipped), "LC-00041 being burned");
  // The file offers the lowest serial no burn holds.
  EXPECT_EQ(station.FileOffers(), "LC-00043");
  // A third burner on a camera that is being burned is refused.
  CUnitBurn third(station.Store(), station.dir);
  const CBeginAnswer c = third.Begin(CUnitStation::Camera("1-1"));
  EXPECT_EQ(c.error, UnitError::kCameraBusy);
  EXPECT_NE(c.message.find("1-1"), std::string::npos) << c.message;
}

// What the next Start takes after a burn that ended in each way.
struct CEndCase {
  const char* name;
  bool tagSent;
  CBurnEnd end;
  SerialState state;
  const char* nextSerial;
};

TEST(UnitStoreTest, AFailureBeforeTheTagWriteReleasesTheSerialAndOneAfterItLeavesItInDoubt) {
  // The last case has the tag sent as in the third, but its fourth value marks the tag as read
  // back invalid, and the serial is free again. The values go in by position, so a change to the
  // order of CBurnEnd's fields must be followed here.
  const CEndCase cases[] = {
      {"pass", true, Passed(), SerialState::kPassed, "LC-00042"},
      {"fail before the tag write", false, Failed(41512), SerialState::kReleased, "LC-00041"},
      {"fail after the tag write", true, Failed(41512), SerialState::kInDoubt, "LC-00042"},
      {"tag read back invalid", true, {false, 41711, {}, true}, SerialState::kReleased, "LC-00041"},
  };
  for (const CEndCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new station for each case, so each one starts from LC-00041.
    CUnitStation station;
    CUnitBurn burn(station.Store(), station.dir);
    ASSERT_TRUE(burn.Begin(CUnitStation::Camera("1-1")).Ok());
    if (c.tagSent) {
      ASSERT_TRUE(burn.TagSent().Ok());
    }
    EXPECT_EQ(burn.End(c.end).serialState, c.state);
    // What the file offers and what the next burn really gets must be the same serial.
    EXPECT_EQ(station.FileOffers(), c.nextSerial);
    CUnitBurn next(station.Store(), station.dir);
    EXPECT_EQ(next.Begin(CUnitStation::Camera("1-2")).serial, c.nextSerial);
  }
}

TEST(UnitStoreTest, ABurnDroppedWithoutItsEndReleasesOrLeavesInDoubtByTheStepItReached) {
  CUnitStation station;
  {
    // No End is called in either block: the burn's destructor has to settle the serial.
    CUnitBurn burn(station.Store(), station.dir);
    ASSERT_TRUE(burn.Begin(CUnitStation::Camera("1-1")).Ok());
  }
  {
    CUnitBurn burn(station.Store(), station.dir);
    // Getting LC-00041 again proves that the first drop released the serial, and getting it on the
    // same camera proves that the camera was let go too.
    ASSERT_EQ(burn.Begin(CUnitStation::Camera("1-1")).serial, "LC-00041");
    ASSERT_TRUE(burn.TagSent().Ok());
  }
  // Nothing stays reserved after the second drop; the sent tag moves the serial to the ones in
  // doubt and the next free one to 42.
  const CSerialStatus status = station.Store().SerialStatus();
  ASSERT_EQ(status.inDoubt.size(), 1u);
  EXPECT_EQ(status.inDoubt[0].serial, "LC-00041");
  EXPECT_TRUE(status.reservations.empty());
  EXPECT_EQ(status.nextFree, "LC-00042");
}

TEST(UnitStoreTest, ASerialInDoubtGoesBackToItsUnitOnlyAndStaysInDoubtIfThatBurnFailsEarly) {
  CUnitStation station;
  BurnThrough(station, CUnitStation::Camera("1-1"), true, Failed(41512));  // LC-00041 in doubt

  // Another unit never gets it: the floor has moved over it.
  CUnitBurn other(station.Store(), station.dir);
  // A presented serial that the station has no record of changes nothing: the camera gets the next
  // free one.
  const CBeginAnswer b = other.Begin(CUnitStation::Camera("1-2", "SOMETHING-ELSE"));
  ASSERT_EQ(b.serial, "LC-00042");
  other.End(Passed());

  // The unit that presents it gets it again; a failure before the tag write leaves it in
  // doubt (the unit may still boot its old code with it).
  CUnitBurn same(station.Store(), station.dir);
  // The unit was burned at 1-1 and comes back at 1-3: it is known by the serial it presents, not
  // by its port.
  const CBeginAnswer c = same.Begin(CUnitStation::Camera("1-3", "LC-00041"));
  ASSERT_TRUE(c.Ok()) << c.message;
  EXPECT_EQ(c.serial, "LC-00041");
  EXPECT_TRUE(c.givenBack);
  // Two states are told apart here: this burn lets go of its claim and answers released, while the
  // serial itself, asked for in the next line, is still in doubt from the first burn.
  EXPECT_EQ(same.End(Failed(41500)).serialState, SerialState::kReleased);
  EXPECT_EQ(station.Store().Presented("LC-00041").state, SerialState::kInDoubt);
  ASSERT_EQ(station.Store().SerialStatus().inDoubt.size(), 1u);

  // Burned through, it passes.
  EXPECT_EQ(BurnThrough(station, CUnitStation::Camera("1-3", "LC-00041"), true, Passed()),
            "LC-00041");
  EXPECT_EQ(station.Store().Presented("LC-00041").state, SerialState::kPassed);
  EXPECT_TRUE(station.Store().SerialStatus().inDoubt.empty());
  // Serials 41 and 42 have passed, so 43 is next; giving 41 back to its unit did not move the
  // offer down.
  EXPECT_EQ(station.FileOffers(), "LC-00043");
}

TEST(UnitStoreTest, ACameraPresentingAPassedSerialIsAReburnThatKeepsItsSerialOnlyWhenAsked) {
  CUnitStation station;
  BurnThrough(station, CUnitStation::Camera("1-1"), true, Passed());  // LC-00041
  EXPECT_EQ(station.Store().Presented("LC-00041").state, SerialState::kPassed);

  // The refusal carries the earlier passed record, so the caller can show which burn it was and
  // ask before trying again.
  CUnitBurn refused(station.Store(), station.dir);
  const CBeginAnswer a = refused.Begin(CUnitStation::Camera("1-1", "LC-00041"));
  EXPECT_EQ(a.error, UnitError::kReburn);
  ASSERT_TRUE(a.passedBefore);
  EXPECT_EQ(a.passedBefore->serial, "LC-00041");

  CBurnStart keep = CUnitStation::Camera("1-1", "LC-00041");
  keep.keepSerial = true;
  CUnitBurn reburn(station.Store(), station.dir);
  const CBeginAnswer b = reburn.Begin(keep);
  ASSERT_EQ(b.serial, "LC-00041");
  reburn.End(Failed(41500));  // before the tag write: still the unit's, still passed
  EXPECT_EQ(station.Store().Presented("LC-00041").state, SerialState::kPassed);
  // A camera that presents nothing gets 42: the failed re-burn did not put 41 back among the free
  // serials.
  EXPECT_EQ(BurnThrough(station, CUnitStation::Camera("1-2"), true, Passed()), "LC-00042");

  CUnitAnswer answer;
  // Three records, oldest first: the first pass, the failed re-burn and the new unit. The refused
  // start left none.
  EXPECT_EQ(Serials(station.Store().Units({}, answer)),
            (std::vector<std::string>{"LC-00041", "LC-00041", "LC-00042"}));
}

TEST(UnitStoreTest, AStorageKindWithoutSerialIsRecordedAndReservesNothing) {
  CUnitStation station;
  // The camera presents the very serial that is next in the file, and still none may be taken for
  // this storage kind.
  CBurnStart start = CUnitStation::Camera("1-1", "LC-00041");
  start.takesSerial = false;
  start.storageKind = "OTP";
  CUnitBurn burn(station.Store(), station.dir);
  const CBeginAnswer begun = burn.Begin(start);
  ASSERT_TRUE(begun.Ok()) << begun.message;
  // Begin is Ok and yet gives no serial, so a caller must test Ok() and not the serial to learn
  // whether the burn may go on.
  EXPECT_FALSE(begun.serial);
  EXPECT_TRUE(station.Store().SerialStatus().reservations.empty());
  // The step order is the same as with a serial: TagSent is accepted, and End answers kNone
  // because there is no serial to settle.
  EXPECT_TRUE(burn.TagSent().Ok());
  EXPECT_EQ(burn.End(Passed()).serialState, SerialState::kNone);
  EXPECT_EQ(station.ReadFile("serial number.txt"), "LC-*****\r\nLC-00041\r\n");
  CUnitAnswer answer;
  const std::vector<CUnitRecord> units = station.Store().Units({}, answer);
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].storageKind, "OTP");
  EXPECT_EQ(units[0].result, BurnResult::kPass);
  EXPECT_EQ(units[0].serial, "");
}

// A Start that the serial file refuses: the cause named, nothing recorded or reserved.
struct CRefusalCase {
  const char* file;  // nullptr: no file
  UnitError error;
  const char* cause;
};

TEST(UnitStoreTest, AFileThatCannotServeRefusesTheStartAndNamesTheCause) {
  // The first four cases differ in what is missing: the file, the counter, the prefix, and a
  // counter narrow enough. In the last one the template is good and only the number line is blank,
  // so the error is kSerialFile and not kTemplate.
  const CRefusalCase cases[] = {
      {nullptr, UnitError::kSerialFile, "Cannot Load serial number.txt"},
      {"CAM-00007-A\r\n", UnitError::kTemplate, "no counter field"},
      {"*****-A\r\n00041-A\r\n", UnitError::kTemplate, "needs a prefix"},
      {"LC-*******************\r\nLC-1\r\n", UnitError::kTemplate, "wider than 18"},
      {"LC-*****\r\n\r\n", UnitError::kSerialFile, "Cannot find serial number"},
  };
  for (const CRefusalCase& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "no file");
    // Empty content makes the station write no file at all, which is the nullptr case.
    CUnitStation station(c.file ? c.file : "");
    CUnitBurn burn(station.Store(), station.dir);
    const CBeginAnswer answer = burn.Begin(CUnitStation::Camera("1-1"));
    EXPECT_EQ(answer.error, c.error);
    EXPECT_NE(answer.message.find(c.cause), std::string::npos) << answer.message;
    // A refused Begin leaves the burn idle, with nothing for its destructor to settle.
    EXPECT_FALSE(burn.Running());
    CUnitAnswer list;
    EXPECT_TRUE(station.Store().Units({}, list).empty());
  }
}

TEST(UnitStoreTest, ASerialFileThatCannotBeReplacedRefusesBeforeTheBurn) {
  CUnitStation station;
  // Mode 0444 leaves the file readable, so the number can be read and the trouble is in saving the
  // next one.
  chmod(station.Path("serial number.txt").c_str(), 0444);
  CUnitBurn burn(station.Store(), station.dir);
  const CBeginAnswer answer = burn.Begin(CUnitStation::Camera("1-1"));
  EXPECT_EQ(answer.error, UnitError::kSerialFile);
  EXPECT_EQ(answer.message.rfind("Cannot Save serial number.txt", 0), 0u) << answer.message;
  // No reservation may stay behind, or the serial would be held by a burn that never ran.
  EXPECT_TRUE(station.Store().SerialStatus().reservations.empty());
}

TEST(UnitStoreTest, ACounterThatWouldWrapOntoUsedSerialsRefuses) {
  // Two stars give a counter from 00 to 99. The burns below use 98 and 99, even though the second
  // one fails, and the next number would be 100, which the field would show as 00.
  CUnitStation station("LC-**\r\nLC-98\r\n");
  EXPECT_EQ(BurnThrough(station, CUnitStation::Camera("1-1"), true, Passed()), "LC-98");
  EXPECT_EQ(BurnThrough(station, CUnitStation::Camera("1-1"), true, Failed(41512)), "LC-99");
  CUnitBurn burn(station.Store(), station.dir);
  const CBeginAnswer answer = burn.Begin(CUnitStation::Camera("1-1"));
  EXPECT_EQ(answer.error, UnitError::kCounterFull);
  EXPECT_NE(answer.message.find("wrap to LC-00"), std::string::npos) << answer.message;
  // No higher number fits, so the file still shows LC-99 although that serial is used; the refusal
  // comes from Begin, not from the file.
  EXPECT_EQ(station.FileOffers(), "LC-99");
}

TEST(UnitStoreTest, AFileSetBackByHandNeverReissuesAUsedSerial) {
  CUnitStation station;
  // Uses up 41, 42 and 43.
  for (int i = 0; i < 3; ++i) BurnThrough(station, CUnitStation::Camera("1-1"), true, Passed());
  BurnThrough(station, CUnitStation::Camera("1-1"), true, Failed(41512));  // LC-00044 in doubt
  ASSERT_EQ(station.FileOffers(), "LC-00045");

  // Below the mark (the file's number when the database was made): refused.
  station.WriteSerialFile("LC-*****\r\nLC-00030\r\n");
  // The mark is 41, so 30 is refused even though no burn has used it. The message names both the
  // mark and the next free serial, 45.
  CUnitBurn below(station.Store(), station.dir);
  const CBeginAnswer refused = below.Begin(CUnitStation::Camera("1-1"));
  EXPECT_EQ(refused.error, UnitError::kBelowMark);
  EXPECT_NE(refused.message.find("LC-00041"), std::string::npos) << refused.message;
  EXPECT_NE(refused.message.find("LC-00045"), std::string::npos) << refused.message;
  // The refusal leaves the number set by hand as it is, for the user to correct.
  EXPECT_EQ(station.FileOffers(), "LC-00030");

  // At or above the mark: taken, the used serials skipped.
  station.WriteSerialFile("LC-*****\r\nLC-00042\r\n");
  // The search starts at 42, passes over 42 and 43 as passed and 44 as in doubt, and takes 45.
  CUnitBurn back(station.Store(), station.dir);
  const CBeginAnswer taken = back.Begin(CUnitStation::Camera("1-1"));
  EXPECT_EQ(taken.serial, "LC-00045");
  // Neighbours in the same state are joined in one entry, which makes two entries for three
  // serials.
  ASSERT_EQ(taken.skipped.size(), 2u);
  EXPECT_EQ(SkippedText(taken.skipped), "LC-00042 to LC-00043 (2) passed; LC-00044 in doubt");
  back.End(Passed());

  // Forward: taken as the floor.
  station.WriteSerialFile("LC-*****\r\nLC-00100\r\n");
  // The numbers from 46 to 99 are left out without a refusal: a jump forward cannot meet a used
  // serial here.
  EXPECT_EQ(BurnThrough(station, CUnitStation::Camera("1-1"), true, Passed()), "LC-00100");
  EXPECT_EQ(station.FileOffers(), "LC-00101");
}

TEST(UnitStoreTest, ALineEngineerSetsTheFloorBelowTheMarkAndReleasesASerialInDoubt) {
  CUnitStation station;
  BurnThrough(station, CUnitStation::Camera("1-1"), true, Failed(41512));  // 41 in doubt
  BurnThrough(station, CUnitStation::Camera("1-1"), true, Passed());       // 42

  // A passed serial is on a finished unit and cannot be released; only the one in doubt can.
  EXPECT_EQ(station.Store().Release("LC-00042", "eng").error, UnitError::kRefused);
  // One minute later, so that the release time in the record cannot be mistaken for the time of
  // the burn.
  station.nowMs += 60000;
  const CUnitAnswer released = station.Store().Release("LC-00041", "eng");
  ASSERT_TRUE(released.Ok()) << released.message;
  // The release brings the offer back from 43 to 41, which is now the lowest free serial.
  EXPECT_EQ(station.FileOffers(), "LC-00041");
  CUnitAnswer answer;
  const std::vector<CUnitRecord> units = station.Store().Units({}, answer);
  EXPECT_EQ(units[0].releasedBy, "eng");
  EXPECT_EQ(units[0].releasedUtcMs, station.nowMs);
  EXPECT_TRUE(station.Store().SerialStatus().inDoubt.empty());
  EXPECT_EQ(BurnThrough(station, CUnitStation::Camera("1-2"), true, Passed()), "LC-00041");

  // SetFloor may go below the mark, which a number written into the file by hand may not, and it
  // moves the mark down with it.
  const CUnitAnswer set = station.Store().SetFloor("LC-00010", "eng");
  ASSERT_TRUE(set.Ok()) << set.message;
  EXPECT_EQ(station.FileOffers(), "LC-00010");
  EXPECT_EQ(station.Store().SerialStatus().mark, "LC-00010");
  EXPECT_EQ(BurnThrough(station, CUnitStation::Camera("1-2"), true, Passed()), "LC-00010");
  // A serial that does not fit the station's template cannot become the floor.
  EXPECT_EQ(station.Store().SetFloor("XY-1", "eng").error, UnitError::kRefused);
}

TEST(UnitStoreTest, ABurnerThatDiedIsFoundOutByTheRulesOfTheStepItReached) {
  for (const bool tagSent : {false, true}) {
    SCOPED_TRACE(tagSent ? "died after the tag write" : "died before the tag write");
    CUnitStation station;
    // No store is open in this process yet: an SQLite connection must not be carried over a fork.
    const pid_t child = fork();
    if (child == 0) {
      // Its own connection, opened after the fork; it dies holding the camera.
      CUnitAnswer answer;
      std::unique_ptr<IUnitStore> store = OpenStationUnitStore(station.dir, answer);
      CUnitBurn burn(*store, station.dir);
      // Each step has its own exit status, so a failed run shows whether Begin or TagSent was
      // refused.
      if (!burn.Begin(CUnitStation::Camera("1-1")).Ok()) _exit(2);
      if (tagSent && !burn.TagSent().Ok()) _exit(3);
      _exit(0);  // no destructor runs: as a kill
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The camera lock ends with the process that held it, without any clean-up by the dead burner.
    EXPECT_FALSE(CameraLockHeld(station.dir, "1-1"));

    // Asking for the status is enough to settle the dead burn; no new burn has to start first.
    const CSerialStatus before = station.Store().SerialStatus();
    EXPECT_TRUE(before.reservations.empty());
    EXPECT_EQ(before.inDoubt.size(), tagSent ? 1u : 0u);
    CUnitBurn next(station.Store(), station.dir);
    EXPECT_EQ(next.Begin(CUnitStation::Camera("1-2")).serial, tagSent ? "LC-00042" : "LC-00041");
    CUnitAnswer answer;
    // The dead burn is the oldest record, and it reads kDied whichever step it reached; only the
    // serial's state depends on the step.
    EXPECT_EQ(station.Store().Units({}, answer).front().result, BurnResult::kDied);
  }
}

TEST(UnitStoreTest, ALiveBurnerInAnotherProcessKeepsItsReservation) {
  CUnitStation station;
  CChildTalk talk;
  // Opened before the fork, so that both processes have the channel.
  ASSERT_TRUE(talk.Open());
  const pid_t child = fork();
  if (child == 0) {
    CUnitAnswer answer;
    std::unique_ptr<IUnitStore> store = OpenStationUnitStore(station.dir, answer);
    CUnitBurn burn(*store, station.dir);
    // Sent only after Begin, so the parent's checks run while the child really holds the camera
    // and the serial.
    const char ok = burn.Begin(CUnitStation::Camera("1-1")).Ok() ? 'y' : 'n';
    talk.ToParent(ok);
    // Waits here until the parent has made its checks.
    talk.FromParent();
    burn.End(Passed());
    // Returning instead would run the destructor of the child's copy of the station, which removes
    // the directory the parent still uses.
    _exit(0);
  }
  const std::optional<char> ok = talk.FromChild();
  ASSERT_TRUE(ok);
  ASSERT_EQ(*ok, 'y');
  EXPECT_TRUE(CameraLockHeld(station.dir, "1-1"));
  // Unlike a dead burner's, this reservation must survive being looked at by another process, and
  // the burn below must pass over it.
  const CSerialStatus status = station.Store().SerialStatus();
  ASSERT_EQ(status.reservations.size(), 1u);
  EXPECT_EQ(status.reservations[0].serial, "LC-00041");
  CUnitBurn mine(station.Store(), station.dir);
  EXPECT_EQ(mine.Begin(CUnitStation::Camera("1-2")).serial, "LC-00042");
  talk.ToChild('g');
  int wstatus = 0;
  // Waits for the child's end, so its pass is recorded before the state is read.
  waitpid(child, &wstatus, 0);
  EXPECT_EQ(station.Store().Presented("LC-00041").state, SerialState::kPassed);
}

TEST(UnitStoreTest, TheRecordListsSinceATime) {
  CUnitStation station;
  BurnThrough(station, CUnitStation::Camera("1-1"), true, Passed());
  station.nowMs += 3600 * 1000;
  BurnThrough(station, CUnitStation::Camera("1-1"), true, Passed());
  CUnitAnswer answer;
  // The limit is inclusive: a burn that started at exactly this millisecond is listed, and the one
  // an hour earlier is not.
  EXPECT_EQ(Serials(station.Store().Units(station.nowMs, answer)),
            std::vector<std::string>{"LC-00042"});
  EXPECT_EQ(station.Store().Units(station.nowMs - 1, answer).size(), 1u);
  EXPECT_EQ(station.Store().Units(0, answer).size(), 2u);
}

}  // namespace
