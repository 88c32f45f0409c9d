/*
 * Records burns and hands out serials in SQL tables: burns has a row per burn, serials a row per
 * serial that is not free, series the mark and floor of a template, and events what was changed by
 * hand. A burn goes through Begin, TagSent and End, and EndBurn settles its serial, also for
 * burners that ResolveDeadBurners finds gone. The calls that use the database hold m_mutex and a
 * CLedgerWrite, and commit last. A refusal or an SQL error therefore leaves before Commit.
 */
#include "units/UnitLedger.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "units/SerialAllocation.h"
#include "units/StationFiles.h"

namespace {

// ReadBurn takes these columns by position, so a change of order or number here needs the same
// change there.
constexpr const char* kBurnColumns =
    "id, serial, serial_state, result, status_code, location, port, vid_before, pid_before, "
    "rev_before, vid_after, pid_after, rev_after, presented_serial, controller, storage_kind, "
    "image_name, image_sha256, start_utc_ms, end_utc_ms, host, station, session, burner_pid, "
    "program_version, released_by, released_utc_ms";

// A state or result name that is not known reads as none or running instead of failing the whole
// query.
CUnitRecord ReadBurn(const CSqlRow& s) {
  CUnitRecord r;
  size_t c = 0;
  r.id = s.Int(c++);
  r.serial = s.Text(c++);
  r.serialState = SerialStateFromName(s.Text(c++)).value_or(SerialState::kNone);
  r.result = BurnResultFromName(s.Text(c++)).value_or(BurnResult::kRunning);
  r.statusCode = uint32_t(s.Int(c++));
  r.location = s.Text(c++);
  r.port = s.Text(c++);
  r.before = {uint16_t(s.Int(c)), uint16_t(s.Int(c + 1)), uint16_t(s.Int(c + 2))};
  c += 3;
  r.after = {uint16_t(s.Int(c)), uint16_t(s.Int(c + 1)), uint16_t(s.Int(c + 2))};
  c += 3;
  r.presentedSerial = s.Text(c++);
  r.controller = s.Text(c++);
  r.storageKind = s.Text(c++);
  r.imageName = s.Text(c++);
  r.imageSha256 = s.Text(c++);
  r.startUtcMs = s.Int(c++);
  r.endUtcMs = s.Int(c++);
  r.host = s.Text(c++);
  r.station = s.Text(c++);
  r.session = s.Text(c++);
  r.burnerPid = s.Int(c++);
  r.programVersion = s.Text(c++);
  r.releasedBy = s.Text(c++);
  r.releasedUtcMs = s.Int(c++);
  return r;
}

}  // namespace

int64_t SystemUtcMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The same directory reached by a relative path or a link gets one name in the records. A path
// that cannot be resolved is kept as given.
std::string AbsoluteDir(const std::string& dir) {
  char resolved[PATH_MAX];
  if (realpath(dir.c_str(), resolved)) return resolved;
  return dir;
}

// 16 bytes make 32 hex digits, and ParseJournal drops entries whose session has any other length.
std::string NewSessionId() {
  unsigned char bytes[16] = {};
  if (getrandom(bytes, sizeof(bytes), 0) != ssize_t(sizeof(bytes))) {
    // No entropy: the pid and the time still tell the sessions of one station apart.
    const uint64_t mix = uint64_t(getpid()) << 40 ^
                         uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    std::memcpy(bytes, &mix, sizeof(mix));
  }
  std::string hex;
  for (unsigned char b : bytes) {
    char two[3];
    std::snprintf(two, sizeof(two), "%02x", b);
    hex += two;
  }
  return hex;
}

std::string MachineHostName() {
  // One byte is held back from gethostname, so the name ends in a zero even when it is cut short.
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return "unknown";
  return name;
}

// A clock or host missing from the options is filled in here, so later code can use both without a
// test.
CUnitLedger::CUnitLedger(const std::string& stationDir, CUnitStoreOptions options)
    : m_dir(stationDir),
      m_serialPath(stationDir + "/" + kSerialFileName),
      m_station(AbsoluteDir(stationDir)),
      m_options(std::move(options)),
      m_session(NewSessionId()) {
  if (!m_options.utcNowMs) m_options.utcNowMs = SystemUtcMs;
  if (m_options.host.empty()) m_options.host = MachineHostName();
}

// Begin and End pass a fresh answer, so that a burn id, serial or state set before the error does
// not go out with the failure.
void CUnitLedger::Fail(CUnitAnswer& answer, const CSqlError& error) {
  answer.error = UnitError::kDatabase;
  answer.message = Problem(error);
  Failed(error);
}

// No row means that the serial is free: EndBurn and Release free a serial by deleting its row.
std::optional<SerialState> CUnitLedger::StateOf(const std::string& serial) {
  const std::vector<CSqlRow> rows =
      Sql().Query("SELECT state FROM serials WHERE serial = ?", {serial});
  if (rows.empty()) return std::nullopt;
  return SerialStateFromName(rows[0].Text(0));
}

// The counters are unsigned in the code but stored as signed 64-bit integers; SaveSeries casts
// them the other way.
std::optional<CUnitLedger::CSeries> CUnitLedger::Series(const std::string& templ) {
  const std::vector<CSqlRow> rows =
      Sql().Query("SELECT mark, floor, shown FROM series WHERE template = ?", {templ});
  if (rows.empty()) return std::nullopt;
  return CSeries{uint64_t(rows[0].Int(0)), uint64_t(rows[0].Int(1)), uint64_t(rows[0].Int(2))};
}

// Inserts or updates in one statement. The update leaves made_utc_ms out, so it keeps the time the
// series was first saved.
void CUnitLedger::SaveSeries(const std::string& templ, const CSeries& series) {
  Sql().Run(
      "INSERT INTO series(template, mark, floor, shown, made_utc_ms) "
      "VALUES(?, ?, ?, ?, ?) ON CONFLICT(template) DO UPDATE SET "
      "mark = excluded.mark, floor = excluded.floor, shown = excluded.shown",
      {templ, int64_t(series.mark), int64_t(series.floor), int64_t(series.shown), Now()});
}

// where becomes part of the SQL text, so it must be fixed text from the code, with the values
// passed in params. Results come in id order, oldest row first.
std::vector<CUnitRecord> CUnitLedger::Burns(const std::string& where,
                                            const std::vector<CSqlValue>& params) {
  std::vector<CUnitRecord> burns;
  for (const CSqlRow& row : Sql().Query(
           std::string("SELECT ") + kBurnColumns + " FROM burns WHERE " + where + " ORDER BY id",
           params))
    burns.push_back(ReadBurn(row));
  return burns;
}

std::optional<CUnitRecord> CUnitLedger::Burn(int64_t id) {
  std::vector<CUnitRecord> burns = Burns("id = ?", {id});
  if (burns.empty()) return std::nullopt;
  return burns.front();
}

// burn_id names the burn that owns the serial now, which need not be the first one that used it.
// Empty when the serial is free or its burn has no row.
std::optional<CUnitRecord> CUnitLedger::BurnHolding(const std::string& serial) {
  const std::vector<CSqlRow> rows =
      Sql().Query("SELECT burn_id FROM serials WHERE serial = ?", {serial});
  if (rows.empty()) return std::nullopt;
  return Burn(rows[0].Int(0));
}

// Runs inside the caller's transaction, so the entry is kept only together with the change it
// describes.
void CUnitLedger::Event(const std::string& who, const std::string& what) {
  Sql().Run("INSERT INTO events(utc_ms, who, what) VALUES(?, ?, ?)", {Now(), who, what});
}

// Reads the file, then the template, then the serial, and stops at the first that fails with its
// reason in answer. The template and counter in view may be used only when this returns true.
bool CUnitLedger::ReadFile(CFileView& view, CUnitAnswer& answer) const {
  std::string error;
  std::optional<CSerialFileContent> content = ReadSerialFile(m_serialPath, error);
  if (!content) {
    answer.error = UnitError::kSerialFile;
    answer.message = "Cannot Load serial number.txt: " + m_serialPath + ": " + error;
    return false;
  }
  view.content = std::move(*content);
  std::string why;
  view.templ = CSerialTemplate::Parse(view.content.Template(), &why);
  if (!view.templ) {
    answer.error = UnitError::kTemplate;
    answer.message = "Cannot start: " + why + ". Nothing is burned. Put a template such as " +
                     "CAM-*****-A on line 1 of " + m_serialPath + ".";
    return false;
  }
  const std::optional<std::string> serial = view.content.Serial();
  if (!serial) {
    answer.error = UnitError::kSerialFile;
    answer.message = "Cannot find serial number in " + m_serialPath;
    return false;
  }
  view.counter = view.templ->CounterOf(*serial);
  return true;
}

// A pass makes the serial passed. Otherwise it is released if the tag surely did not reach the
// unit: still reserved with tagMayBeOut false, or tag sent with tagDidNotTake set. All else is in
// doubt. So a burn that fails while reserved frees its serial, and one that fails after TagSent
// leaves it in doubt. A burn without a serial stays at none.
SerialState CUnitLedger::EndBurn(const CUnitRecord& burn, BurnResult result, const CBurnEnd& end,
                                 bool tagMayBeOut, std::optional<int64_t> endUtcMs) {
  SerialState final = SerialState::kNone;
  if (burn.serialState != SerialState::kNone) {
    if (result == BurnResult::kPass)
      final = SerialState::kPassed;
    else if ((burn.serialState == SerialState::kReserved && !tagMayBeOut) ||
             (burn.serialState == SerialState::kTagSent && end.tagDidNotTake))
      final = SerialState::kReleased;
    else
      final = SerialState::kInDoubt;

    // The burn id in the condition guards a serial that has since gone to another burn: that row
    // is left alone, and only this burn's own record is finished.
    const std::vector<CSqlRow> rows = Sql().Query(
        "SELECT state_before, burn_before FROM serials WHERE serial = ? AND burn_id = ?",
        {burn.serial, burn.id});
    if (!rows.empty()) {
      // An empty state_before means that the serial was new to this burn. If burn 12 left it in
      // doubt and burn 15 took it again but failed before the tag, the row returns to in doubt and
      // burn 12.
      const std::string stateBefore = rows[0].Text(0);
      const int64_t burnBefore = rows[0].Int(1);
      if (final == SerialState::kReleased && !stateBefore.empty()) {
        // The unit's own serial goes back to what it was: the unit still carries it.
        Sql().Run(
            "UPDATE serials SET state = ?, burn_id = ?, state_before = '', burn_before = 0 "
            "WHERE serial = ?",
            {stateBefore, burnBefore, burn.serial});
      } else if (final == SerialState::kReleased) {
        Sql().Run("DELETE FROM serials WHERE serial = ?", {burn.serial});
      } else {
        // The new outcome replaces the earlier one, so the saved state is cleared and cannot be
        // restored later.
        Sql().Run(
            "UPDATE serials SET state = ?, state_before = '', burn_before = 0 WHERE serial = ?",
            {std::string(SerialStateName(final)), burn.serial});
      }
    }
  }
  // The record keeps the serial even when it was released, with the final state beside it. An end
  // time given by the caller is used instead of the present time.
  Sql().Run(
      "UPDATE burns SET result = ?, status_code = ?, vid_after = ?, pid_after = ?, "
      "rev_after = ?, end_utc_ms = ?, serial_state = ? WHERE id = ?",
      {std::string(BurnResultName(result)), int64_t(end.statusCode), int64_t(end.after.vid),
       int64_t(end.after.pid), int64_t(end.after.rev), endUtcMs.value_or(Now()),
       std::string(SerialStateName(final)), burn.id});
  return final;
}

// Both tables must change together: EndBurn decides by the state in burns, while Begin and Release
// look in serials. The test for reserved makes a second call change nothing, and leaves a burn
// without a serial as it is.
void CUnitLedger::MarkTagSent(int64_t burnId) {
  Sql().Run("UPDATE burns SET serial_state = 'tag sent' WHERE id = ? AND serial_state = 'reserved'",
            {burnId});
  Sql().Run("UPDATE serials SET state = 'tag sent' WHERE burn_id = ? AND state = 'reserved'",
            {burnId});
}

// Ends the running burns whose burner is gone and adds a note for each. Begin passes its own
// camera's location, whose lock CUnitBurn has taken by then; the other callers pass an empty one.
void CUnitLedger::ResolveDeadBurners(const std::string& ownLocation,
                                     std::vector<std::string>& notes) {
  // Who is dead is decided first, and what their journals hold is taken after: a burner
  // found dead writes nothing more, so its journal is whole by then.
  std::vector<int64_t> dead;
  for (const CUnitRecord& burn : Burns("result = 'running'", {}))
    if (!BurnerAlive(burn, ownLocation)) dead.push_back(burn.id);
  BeforeResolve(notes);
  bool ended = false;
  for (const int64_t id : dead) {
    // Read again, because BeforeResolve may have changed the record since the first query.
    const std::optional<CUnitRecord> burn = Burn(id);
    if (!burn || burn->result != BurnResult::kRunning) continue;  // its journal ended it
    // Asked only for a reserved serial: one with its tag sent does not depend on this answer.
    const bool tagMayBeOut =
        burn->serialState == SerialState::kReserved && TagMayBeUnrecorded(*burn);
    const SerialState final = EndBurn(*burn, BurnResult::kDied, {}, tagMayBeOut);
    ended = true;
    std::string note = "The burn of the camera at " + burn->location + " (process " +
                       std::to_string(burn->burnerPid) + " on " + burn->host +
                       ") ended without a result";
    if (final == SerialState::kInDoubt)
      note += tagMayBeOut ? ": its lease ran out, so it may have written serial " + burn->serial +
                                " unrecorded; the serial is in doubt"
                          : ": serial " + burn->serial + " is in doubt, the unit may carry it";
    else if (final == SerialState::kReleased)
      note += ": serial " + burn->serial + " never reached the unit and is free again";
    notes.push_back(note);
  }
  // Done once after all of them, since each ended burn may have changed which serials are taken.
  if (ended) ShowFloor(false, notes);
}

// Picks a serial and reserves it in one transaction, so the choice and the row that holds it are
// stored together or not at all. The serial comes from the camera if the database knows it, and
// otherwise from the template's series. A refusal returns before Commit, with burnId not set by
// this call.
CBeginAnswer CUnitLedger::Begin(const CBurnStart& start) {
  std::lock_guard lock(m_mutex);
  CBeginAnswer answer;
  try {
    CLedgerWrite transaction(*this);
    // Must come first: a serial held by a dead burner would otherwise count as busy, and its
    // camera would be refused.
    ResolveDeadBurners(start.location, answer.notes);

    std::string serial;
    std::string templText;
    // Stays empty for a serial the database does not know. An empty optional equals no state, so
    // such a camera falls through to the last branch and gets a serial from the series.
    std::optional<SerialState> presentedState;
    if (start.takesSerial && !start.presentedSerial.empty())
      presentedState = StateOf(start.presentedSerial);

    if (!start.takesSerial) {
      // 8-bit EEPROM, MTP, OTP and the 7309 take the image as loaded: nothing is reserved.
    } else if (presentedState == SerialState::kReserved ||
               presentedState == SerialState::kTagSent) {
      const std::optional<CUnitRecord> holder = BurnHolding(start.presentedSerial);
      answer.error = UnitError::kSerialBusy;
      answer.message = "The camera presents serial " + start.presentedSerial +
                       ", which the burn of the camera at " +
                       (holder ? holder->location : std::string("?")) +
                       " holds right now. Nothing is burned; check the two cameras.";
      return answer;
    } else if (presentedState == SerialState::kPassed && !start.keepSerial) {
      answer.error = UnitError::kReburn;
      // The earlier burn goes along so that the caller can show it. A second Begin with keepSerial
      // set takes the next branch instead.
      answer.passedBefore = BurnHolding(start.presentedSerial);
      answer.message = "The camera presents serial " + start.presentedSerial +
                       ", which this station burned and recorded as passed: this is a "
                       "re-burn. Keep the unit's serial and burn the image again, or cancel.";
      return answer;
    } else if (presentedState) {
      // Reached by a serial in doubt, or by a passed one with keepSerial set. givenBack later
      // makes the existing row change hands instead of inserting a second one.
      serial = start.presentedSerial;
      answer.givenBack = true;
      answer.notes.push_back(
          *presentedState == SerialState::kInDoubt
              ? "The camera presents serial " + serial +
                    ", left in doubt by an earlier burn: it gets the same serial again."
              : "Re-burn: the camera keeps its serial " + serial + ".");
    } else {
      CStartSeries from;
      if (!StartSeries(from, answer)) return answer;
      const CSerialTemplate& templ = *from.templ;
      templText = templ.Text();
      // The search starts at the floor and reports the serials it passed over. Without a free
      // number the Start is refused instead of wrapping to 0.
      const CSerialChoice choice = ChooseSerial(templ, from.series.floor, Lookup());
      answer.skipped = choice.skipped;
      if (!choice.counter) {
        answer.error = UnitError::kCounterFull;
        answer.message = "No serial is free in the counter field of " + templText +
                         " at or above " + templ.Format(from.series.floor) +
                         ": the next number would wrap to " + templ.Format(0) +
                         ", onto serials already used. Nothing is burned. " + from.newRangeHint;
        return answer;
      }
      serial = templ.Format(*choice.counter);
      if (!choice.skipped.empty())
        answer.notes.push_back("Skipped " + SkippedText(choice.skipped) + "; serial " + serial +
                               " is the lowest free one");
      // The series is saved as StartSeries gave it, not moved past the chosen serial: the row
      // added to serials below is what marks that one as taken.
      SaveSeries(templText, from.series);
    }

    // An empty serial here means that the burn takes none, and its record starts with the state
    // none.
    const SerialState state = serial.empty() ? SerialState::kNone : SerialState::kReserved;
    // The burn goes in first because the row in serials needs its id, which RETURNING hands back
    // from the same statement.
    const std::vector<CSqlRow> inserted = Sql().Query(
        "INSERT INTO burns(serial, serial_state, result, location, port, vid_before, "
        "pid_before, rev_before, presented_serial, controller, storage_kind, image_name, "
        "image_sha256, start_utc_ms, host, station, session, burner_pid, program_version) "
        "VALUES(?, ?, 'running', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id",
        {serial, std::string(SerialStateName(state)), start.location, start.port,
         int64_t(start.before.vid), int64_t(start.before.pid), int64_t(start.before.rev),
         start.presentedSerial, start.controller, start.storageKind, start.imageName,
         start.imageSha256, Now(), m_options.host, m_station, m_session, int64_t(getpid()),
         start.programVersion});
    answer.burnId = inserted.at(0).Int(0);
    if (answer.givenBack) {
      // SQL works out the right-hand sides from the old row, so state_before gets the earlier
      // state although state is set in the same statement. EndBurn puts it back if the tag never
      // reaches the unit.
      Sql().Run(
          "UPDATE serials SET state_before = state, burn_before = burn_id, "
          "state = 'reserved', burn_id = ? WHERE serial = ?",
          {answer.burnId, serial});
    } else if (!serial.empty()) {
      // A new serial has no earlier state to save, so releasing it deletes the row.
      Sql().Run("INSERT INTO serials(serial, template, state, burn_id) VALUES(?, ?, 'reserved', ?)",
                {serial, templText, answer.burnId});
    }
    if (!serial.empty()) answer.serial = serial;
    transaction.Commit();
  } catch (const CSqlError& error) {
    CBeginAnswer failed;
    Fail(failed, error);
    return failed;
  }
  return answer;
}

// Refuses an unknown id and a burn that is already over. A burner that another one has declared
// dead meets this refusal at TagSent, before it writes the tag.
std::optional<CUnitRecord> CUnitLedger::RunningBurn(int64_t id, CUnitAnswer& answer) {
  std::optional<CUnitRecord> burn = Burn(id);
  if (burn && burn->result == BurnResult::kRunning) return burn;
  answer.error = UnitError::kRefused;
  answer.message = "burn " + std::to_string(id) + " is not running";
  return std::nullopt;
}

// Must be committed before the tag write goes out. If the burner dies after that, the record says
// tag sent and the serial ends in doubt instead of being handed to another unit.
CUnitAnswer CUnitLedger::TagSent(int64_t burnId) {
  std::lock_guard lock(m_mutex);
  CUnitAnswer answer;
  try {
    CLedgerWrite transaction(*this);
    const std::optional<CUnitRecord> burn = RunningBurn(burnId, answer);
    if (!burn) return answer;
    MarkTagSent(burnId);
    transaction.Commit();
  } catch (const CSqlError& error) {
    Fail(answer, error);
  }
  return answer;
}

// Settles the serial and the record in one transaction. A second End for the same burn is refused
// by RunningBurn, so a stored result is not overwritten.
CEndAnswer CUnitLedger::End(int64_t burnId, const CBurnEnd& end) {
  std::lock_guard lock(m_mutex);
  CEndAnswer answer;
  try {
    CLedgerWrite transaction(*this);
    const std::optional<CUnitRecord> burn = RunningBurn(burnId, answer);
    if (!burn) return answer;
    answer.serialState = EndBurn(*burn, end.pass ? BurnResult::kPass : BurnResult::kFail, end);
    if (answer.serialState == SerialState::kInDoubt)
      answer.notes.push_back("Serial " + burn->serial +
                             " is in doubt: the unit may boot with it. Burn the same unit "
                             "again (it gets the same serial) or set it aside.");
    // A burn without a serial changes nothing in serials, so the floor cannot have moved.
    if (answer.serialState != SerialState::kNone) ShowFloor(false, answer.notes);
    transaction.Commit();
  } catch (const CSqlError& error) {
    CEndAnswer failed;
    Fail(failed, error);
    // Says plainly that the burn itself passed and only its record is missing.
    if (end.pass) failed.message = "The PASS could not be recorded: " + failed.message;
    return failed;
  }
  return answer;
}

// Although it answers a question, it may write: dead burners are resolved first, so that a serial
// they held shows its settled state. An empty or unknown serial gives a default answer.
CPresentedSerial CUnitLedger::Presented(const std::string& serial) {
  std::lock_guard lock(m_mutex);
  CPresentedSerial presented;
  try {
    CLedgerWrite transaction(*this);
    std::vector<std::string> notes;
    ResolveDeadBurners({}, notes);
    if (!serial.empty()) {
      if (const std::optional<SerialState> state = StateOf(serial)) {
        presented.state = *state;
        presented.burn = BurnHolding(serial);
      }
    }
    transaction.Commit();
  } catch (const CSqlError& error) {
    // The Start that follows meets the same failure and says what it is.
    Failed(error);
    return {};
  }
  return presented;
}

// Frees a serial in doubt on the word of who. It refuses every other state, because a passed
// serial is on a unit and a reserved one belongs to a running burn.
CUnitAnswer CUnitLedger::Release(const std::string& serial, const std::string& who) {
  std::lock_guard lock(m_mutex);
  CUnitAnswer answer;
  try {
    CLedgerWrite transaction(*this);
    ResolveDeadBurners({}, answer.notes);
    const std::optional<SerialState> state = StateOf(serial);
    // An empty state differs from in doubt as well, so a serial that is already free is refused
    // here too.
    if (state != SerialState::kInDoubt) {
      answer.error = UnitError::kRefused;
      answer.message = "Serial " + serial + " is not in doubt (" +
                       (state ? (std::string(SerialStateName(*state)) +
                                 (*state == SerialState::kPassed ? ": a unit carries it"
                                                                 : ": a burn holds it now"))
                              : std::string("free")) +
                       "): nothing is released.";
      return answer;
    }
    const std::optional<CUnitRecord> burn = BurnHolding(serial);
    if (burn) {
      // A text from StillBurning is the reason to refuse; an empty one lets the release go on.
      if (const std::string why = StillBurning(*burn); !why.empty()) {
        answer.error = UnitError::kRefused;
        answer.message = why;
        return answer;
      }
    }
    Sql().Run("DELETE FROM serials WHERE serial = ?", {serial});
    // The burn's record stays and gets who released the serial and when. Without a burn the id is
    // 0, the value CUnitBurn uses for no burn.
    Sql().Run("UPDATE burns SET released_by = ?, released_utc_ms = ? WHERE id = ?",
              {who, Now(), burn ? burn->id : 0});
    Event(who, "released serial " + serial + " from doubt");
    // A released serial below the floor can be taken again: the floor comes down to it.
    CUnitAnswer unused;
    if (const std::optional<CSerialTemplate> templ = CurrentTemplate(unused)) {
      if (std::optional<CSeries> series = Series(templ->Text())) {
        const uint64_t counter = templ->CounterOf(serial);
        // Formatting the counter must give the serial back, or it belongs to another layout. With
        // mark 100 and floor 120, releasing 110 brings the floor to 110; 90 lies below the mark
        // and 130 is not below the floor, so neither moves it.
        if (templ->Format(counter) == serial && counter >= series->mark &&
            counter < series->floor) {
          series->floor = counter;
          SaveSeries(templ->Text(), *series);
        }
      }
    }
    ShowFloor(false, answer.notes);
    transaction.Commit();
  } catch (const CSqlError& error) {
    Fail(answer, error);
  }
  return answer;
}

// Sets the floor of the template in use, up or down, without touching any serial's state.
CUnitAnswer CUnitLedger::SetFloor(const std::string& serial, const std::string& who) {
  std::lock_guard lock(m_mutex);
  CUnitAnswer answer;
  try {
    CLedgerWrite transaction(*this);
    const std::optional<CSerialTemplate> templ = CurrentTemplate(answer);
    if (!templ) return answer;
    const uint64_t counter = templ->CounterOf(serial);
    // CounterOf alone does not prove that the serial fits, so it is formatted again and compared.
    if (templ->Format(counter) != serial) {
      answer.error = UnitError::kRefused;
      answer.message = serial + " is not laid out like the template " + templ->Text() +
                       ": the floor is not changed.";
      return answer;
    }
    // A template without a series starts with all three values at counter. With mark 100 and floor
    // 120, a floor of 80 brings the mark down to 80 too, while a floor of 150 leaves it at 100:
    // the mark never lies above the new floor.
    CSeries series = Series(templ->Text()).value_or(CSeries{counter, counter, counter});
    series.mark = std::min(series.mark, counter);
    series.floor = counter;
    SaveSeries(templ->Text(), series);
    Event(who, "set the floor of " + templ->Text() + " to " + serial);
    ShowFloor(true, answer.notes);
    transaction.Commit();
  } catch (const CSqlError& error) {
    Fail(answer, error);
  }
  return answer;
}

// Works like SetFloor, but for a template given by the caller, which it then puts to use. The
// template and first serial are checked before the transaction, since that needs no database.
CUnitAnswer CUnitLedger::SetRange(const std::string& templateText, const std::string& first,
                                  const std::string& who) {
  std::lock_guard lock(m_mutex);
  CUnitAnswer answer;
  std::string why;
  const std::optional<CSerialTemplate> templ = CSerialTemplate::Parse(templateText, &why);
  if (!templ) {
    answer.error = UnitError::kTemplate;
    answer.message =
        "The template " + templateText + " cannot be used: " + why + ". The range is not changed.";
    return answer;
  }
  const uint64_t counter = templ->CounterOf(first);
  if (templ->Format(counter) != first) {
    answer.error = UnitError::kRefused;
    answer.message = first + " is not laid out like the template " + templ->Text() +
                     ": the range is not changed.";
    return answer;
  }
  try {
    CLedgerWrite transaction(*this);
    ResolveDeadBurners({}, answer.notes);
    // A template used before keeps its series, so going back to it does not lose its mark.
    CSeries series = Series(templ->Text()).value_or(CSeries{counter, counter, counter});
    series.mark = std::min(series.mark, counter);
    series.floor = counter;
    SaveSeries(templ->Text(), series);
    // A refusal leaves before Commit, so the series saved just above is not committed without its
    // template in use.
    if (!UseTemplate(*templ, counter, answer)) return answer;
    Event(who, "set the range to " + templ->Text() + " from " + first);
    ShowFloor(true, answer.notes);
    transaction.Commit();
  } catch (const CSqlError& error) {
    Fail(answer, error);
  }
  return answer;
}

// Resolves dead burners first, so a burn listed as running is one whose burner was not found dead.
std::vector<CUnitRecord> CUnitLedger::Units(std::optional<int64_t> sinceUtcMs,
                                            CUnitAnswer& answer) {
  std::lock_guard lock(m_mutex);
  try {
    CLedgerWrite transaction(*this);
    ResolveDeadBurners({}, answer.notes);
    // Without a start time the smallest integer is the limit, which lets every record through.
    std::vector<CUnitRecord> burns = Burns("start_utc_ms >= ?", {sinceUtcMs.value_or(INT64_MIN)});
    transaction.Commit();
    return burns;
  } catch (const CSqlError& error) {
    Fail(answer, error);
    return {};
  }
}

// Gathers what it can: trouble with the template or the serial file becomes a note and leaves
// those fields empty, while reservations and serials in doubt are still listed. Only an SQL error
// fails the whole answer.
CSerialStatus CUnitLedger::SerialStatus() {
  std::lock_guard lock(m_mutex);
  CSerialStatus status;
  try {
    CLedgerWrite transaction(*this);
    ResolveDeadBurners({}, status.notes);
    // An empty serial marks a burn that reserved nothing, so it is left out.
    status.reservations = Burns("result = 'running' AND serial <> ''", {});
    for (const CSqlRow& row :
         Sql().Query("SELECT burn_id FROM serials WHERE state = 'in doubt' ORDER BY serial"))
      if (std::optional<CUnitRecord> burn = Burn(row.Int(0))) status.inDoubt.push_back(*burn);
    CUnitAnswer problem;
    if (const std::optional<CSerialTemplate> templ = CurrentTemplate(problem)) {
      status.templateText = templ->Text();
      if (const std::optional<CSeries> series = Series(status.templateText)) {
        const SerialLookup lookup = Lookup();
        // Worked out for display only: this call does not save the series, so the stored floor
        // stays as it is.
        const uint64_t floor = FloorOverUsed(*templ, series->floor, lookup);
        status.floor = templ->Format(floor);
        status.mark = templ->Format(series->mark);
        const CSerialChoice next = ChooseSerial(*templ, floor, lookup);
        // nextFree stays empty when the counter field has no free number left.
        if (next.counter) status.nextFree = templ->Format(*next.counter);
      }
    } else {
      status.notes.push_back(problem.message);
    }
    CFileView view;
    CUnitAnswer file;
    if (ReadFile(view, file))
      status.fileShows = view.content.Serial().value_or("");
    else if (problem.Ok())
      status.notes.push_back(file.message);
    transaction.Commit();
  } catch (const CSqlError& error) {
    Fail(status, error);
  }
  return status;
}
