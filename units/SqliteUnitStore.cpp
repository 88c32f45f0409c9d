#include "units/SqliteUnitStore.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/Clock.h"
#include "units/CameraLock.h"
#include "units/SerialFile.h"
#include "units/Sqlite.h"
#include "units/SqliteSchema.h"
#include "units/StationFiles.h"

namespace {

constexpr const char* kBurnColumns =
    "id, serial, serial_state, result, status_code, location, port, vid_before, pid_before, "
    "rev_before, vid_after, pid_after, rev_after, presented_serial, controller, storage_kind, "
    "image_name, image_sha256, start_utc_ms, end_utc_ms, host, session, burner_pid, "
    "program_version, released_by, released_utc_ms";

CUnitRecord ReadBurn(const CStatement& s) {
  CUnitRecord r;
  int c = 0;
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
  r.session = s.Text(c++);
  r.burnerPid = s.Int(c++);
  r.programVersion = s.Text(c++);
  r.releasedBy = s.Text(c++);
  r.releasedUtcMs = s.Int(c++);
  return r;
}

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
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return "unknown";
  return name;
}

int64_t SystemUtcMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class CSqliteUnitStore final : public IUnitStore {
 public:
  CSqliteUnitStore(const std::string& dir, CUnitStoreOptions options)
      : m_dir(dir),
        m_path(dir + "/" + kUnitDatabaseName),
        m_serialPath(dir + "/" + kSerialFileName),
        m_options(std::move(options)),
        m_session(NewSessionId()) {
    if (!m_options.utcNowMs) m_options.utcNowMs = SystemUtcMs;
    if (m_options.host.empty()) m_options.host = MachineHostName();
  }
  ~CSqliteUnitStore() override {
    if (m_db) sqlite3_close_v2(m_db);
  }

  bool Open(CUnitAnswer& answer);

  CBeginAnswer Begin(const CBurnStart& start) override;
  CUnitAnswer TagSent(int64_t burnId) override;
  CEndAnswer End(int64_t burnId, const CBurnEnd& end) override;
  CPresentedSerial Presented(const std::string& serial) override;
  CUnitAnswer Release(const std::string& serial, const std::string& who) override;
  CUnitAnswer SetFloor(const std::string& serial, const std::string& who) override;
  std::vector<CUnitRecord> Units(std::optional<int64_t> sinceUtcMs, CUnitAnswer& answer) override;
  CSerialStatus SerialStatus() override;

 private:
  struct CSeries {
    uint64_t mark = 0;
    uint64_t floor = 0;
    uint64_t shown = 0;
  };
  // The file, its template and the serial it offers, or the refusal.
  struct CFileView {
    CSerialFileContent content;
    std::optional<CSerialTemplate> templ;
    uint64_t counter = 0;
  };

  static int OnBusy(void* self, int count);
  void Fail(CUnitAnswer& answer, const CSqliteError& error) const;
  std::string DatabaseProblem(const CSqliteError& error) const;
  int64_t Now() const { return m_options.utcNowMs(); }

  std::optional<SerialState> StateOf(const std::string& serial);
  SerialLookup Lookup() {
    return [this](const std::string& serial) { return StateOf(serial); };
  }
  std::optional<CSeries> Series(const std::string& templ);
  void SaveSeries(const std::string& templ, const CSeries& series);
  std::optional<CUnitRecord> Burn(int64_t id);
  std::optional<CUnitRecord> BurnHolding(const std::string& serial);
  // The records that match where (with one parameter, value), oldest first.
  std::vector<CUnitRecord> Burns(const char* where, std::optional<int64_t> value = {});
  void Event(const std::string& who, const std::string& what);

  // Reads the file and its template; false with the refusal in answer.
  bool ReadFile(CFileView& view, CUnitAnswer& answer);
  void ResolveDeadBurners(const std::string& ownLocation, std::vector<std::string>& notes);
  // The rules at the end of a burn, for a burner that reports and for one found dead.
  SerialState EndBurn(const CUnitRecord& burn, BurnResult result, const CBurnEnd& end);
  // Moves the floor over the serials now passed or in doubt and rewrites the file to show it:
  // the lowest serial at or above the floor that no unit may carry. A reservation does not
  // move it (it may yet be released), so the file is written only where the floor moves,
  // and within the transaction that moves it: a crash between the two leaves the file at
  // or below what the database has, which the next Start walks over. A file changed by hand
  // since the last write is left for the next Start, unless force.
  void ShowFloor(bool force, std::vector<std::string>& notes);

  std::string m_dir;
  std::string m_path;
  std::string m_serialPath;
  CUnitStoreOptions m_options;
  std::string m_session;
  sqlite3* m_db = nullptr;
  uint64_t m_busySince = 0;
  // One call at a time on the connection: the dialog and the worker both use the store, and
  // a transaction must not take in another thread's statements.
  std::mutex m_mutex;
};

int CSqliteUnitStore::OnBusy(void* self, int count) {
  auto* store = static_cast<CSqliteUnitStore*>(self);
  IClock& clock = GetClock();
  if (count == 0) store->m_busySince = clock.NowMs();
  if (clock.NowMs() - store->m_busySince >= store->m_options.busyTimeoutMs) return 0;
  clock.SleepMs(count < 20 ? 1 : 10);
  return 1;
}

std::string CSqliteUnitStore::DatabaseProblem(const CSqliteError& error) const {
  switch (error.code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return m_path + " stayed locked by another program for more than " +
             std::to_string(m_options.busyTimeoutMs / 1000) +
             " s: nothing is burned. Another burner or a tool reading the unit database "
             "holds it; end that program, then start again.";
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return m_path + " is damaged (" + error.text +
             "): nothing is burned. Do not delete it: it holds which serial went on which "
             "camera. Restore it from the latest backup, or call the line engineer.";
    default:
      return "cannot use " + m_path + " (" + error.text +
             "): nothing is burned. Check that the station directory and the unit "
             "database's files can be read and written by the station user, and that the "
             "disk is not full.";
  }
}

void CSqliteUnitStore::Fail(CUnitAnswer& answer, const CSqliteError& error) const {
  answer.error = UnitError::kDatabase;
  answer.message = DatabaseProblem(error);
}

bool CSqliteUnitStore::Open(CUnitAnswer& answer) {
  // The file is made here, not by SQLite, so that it belongs to the station directory's
  // owner before its -wal and -shm files exist: SQLite run as root gives those the owner of
  // the database file.
  struct stat st {};
  if (lstat(m_path.c_str(), &st) != 0) {
    const int fd = open(m_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      close(fd);
      if (std::string problem = GiveToStationOwner(m_path); !problem.empty()) {
        unlink(m_path.c_str());
        Fail(answer, {SQLITE_CANTOPEN, problem});
        return false;
      }
    } else if (errno != EEXIST) {
      Fail(answer, {SQLITE_CANTOPEN, strerror(errno)});
      return false;
    }
  } else if (!S_ISREG(st.st_mode)) {
    Fail(answer, {SQLITE_CANTOPEN, "it is not a regular file"});
    return false;
  }
  try {
    const int code = sqlite3_open_v2(m_path.c_str(), &m_db,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (code != SQLITE_OK)
      throw CSqliteError{code, m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(code)};
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_handler(m_db, OnBusy, this);
    // Putting a new file in WAL mode needs it to itself, and SQLite answers busy at once
    // there instead of waiting: the wait is ours, with the same bound.
    const uint64_t since = GetClock().NowMs();
    for (uint32_t attempt = 0;; ++attempt) {
      try {
        CStatement wal(m_db, "PRAGMA journal_mode = WAL");
        if (!wal.Step() || wal.Text(0) != "wal")
          throw CSqliteError{SQLITE_CANTOPEN, "it cannot be put in WAL mode"};
        break;
      } catch (const CSqliteError& error) {
        if ((error.code & 0xFF) != SQLITE_BUSY ||
            GetClock().NowMs() - since >= m_options.busyTimeoutMs)
          throw;
        GetClock().SleepMs(attempt < 20 ? 1 : 10);
      }
    }
    // Every commit is on disk before the call returns: a serial counted as used stays used
    // through a power loss.
    SqliteExec(m_db, "PRAGMA synchronous = FULL");
    {
      CStatement check(m_db, "PRAGMA quick_check");
      const std::string result = check.Step() ? check.Text(0) : "no answer";
      if (result != "ok") throw CSqliteError{SQLITE_CORRUPT, result};
    }
    const int found = MigrateUnitSchema(m_db);
    if (found > kUnitSchemaVersion) {
      answer.error = UnitError::kDatabase;
      answer.message = m_path + " was made by a newer Lumicarve (schema version " +
                       std::to_string(found) + "; this one knows up to " +
                       std::to_string(kUnitSchemaVersion) +
                       "): nothing is burned. Burn with that version.";
      return false;
    }
  } catch (const CSqliteError& error) {
    Fail(answer, error);
    return false;
  }
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string file = m_path + suffix;
    if (access(file.c_str(), F_OK) == 0) GiveToStationOwner(file);
  }
  return true;
}

std::optional<SerialState> CSqliteUnitStore::StateOf(const std::string& serial) {
  CStatement s(m_db, "SELECT state FROM serials WHERE serial = ?");
  s.BindAll(serial);
  if (!s.Step()) return std::nullopt;
  return SerialStateFromName(s.Text(0));
}

std::optional<CSqliteUnitStore::CSeries> CSqliteUnitStore::Series(const std::string& templ) {
  CStatement s(m_db, "SELECT mark, floor, shown FROM series WHERE template = ?");
  s.BindAll(templ);
  if (!s.Step()) return std::nullopt;
  return CSeries{uint64_t(s.Int(0)), uint64_t(s.Int(1)), uint64_t(s.Int(2))};
}

void CSqliteUnitStore::SaveSeries(const std::string& templ, const CSeries& series) {
  CStatement s(m_db,
               "INSERT INTO series(template, mark, floor, shown, made_utc_ms) "
               "VALUES(?, ?, ?, ?, ?) ON CONFLICT(template) DO UPDATE SET "
               "mark = excluded.mark, floor = excluded.floor, shown = excluded.shown");
  s.BindAll(templ, int64_t(series.mark), int64_t(series.floor), int64_t(series.shown), Now()).Run();
}

std::vector<CUnitRecord> CSqliteUnitStore::Burns(const char* where, std::optional<int64_t> value) {
  CStatement s(
      m_db, (std::string("SELECT ") + kBurnColumns + " FROM burns WHERE " + where + " ORDER BY id")
                .c_str());
  if (value) s.Bind(1, *value);
  std::vector<CUnitRecord> burns;
  while (s.Step()) burns.push_back(ReadBurn(s));
  return burns;
}

std::optional<CUnitRecord> CSqliteUnitStore::Burn(int64_t id) {
  std::vector<CUnitRecord> burns = Burns("id = ?", id);
  if (burns.empty()) return std::nullopt;
  return burns.front();
}

std::optional<CUnitRecord> CSqliteUnitStore::BurnHolding(const std::string& serial) {
  CStatement s(m_db, "SELECT burn_id FROM serials WHERE serial = ?");
  s.BindAll(serial);
  if (!s.Step()) return std::nullopt;
  return Burn(s.Int(0));
}

void CSqliteUnitStore::Event(const std::string& who, const std::string& what) {
  CStatement(m_db, "INSERT INTO events(utc_ms, who, what) VALUES(?, ?, ?)")
      .BindAll(Now(), who, what)
      .Run();
}

bool CSqliteUnitStore::ReadFile(CFileView& view, CUnitAnswer& answer) {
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

SerialState CSqliteUnitStore::EndBurn(const CUnitRecord& burn, BurnResult result,
                                      const CBurnEnd& end) {
  SerialState final = SerialState::kNone;
  if (burn.serialState != SerialState::kNone) {
    if (result == BurnResult::kPass)
      final = SerialState::kPassed;
    else if (burn.serialState == SerialState::kReserved ||
             (burn.serialState == SerialState::kTagSent && end.tagDidNotTake))
      final = SerialState::kReleased;
    else
      final = SerialState::kInDoubt;

    CStatement row(m_db,
                   "SELECT state_before, burn_before FROM serials WHERE serial = ? "
                   "AND burn_id = ?");
    row.BindAll(burn.serial, burn.id);
    if (row.Step()) {
      const std::string stateBefore = row.Text(0);
      const int64_t burnBefore = row.Int(1);
      if (final == SerialState::kReleased && !stateBefore.empty()) {
        // The unit's own serial goes back to what it was: the unit still carries it.
        CStatement(m_db,
                   "UPDATE serials SET state = ?, burn_id = ?, state_before = '', "
                   "burn_before = 0 WHERE serial = ?")
            .BindAll(stateBefore, burnBefore, burn.serial)
            .Run();
      } else if (final == SerialState::kReleased) {
        CStatement(m_db, "DELETE FROM serials WHERE serial = ?").BindAll(burn.serial).Run();
      } else {
        CStatement(m_db,
                   "UPDATE serials SET state = ?, state_before = '', burn_before = 0 "
                   "WHERE serial = ?")
            .BindAll(std::string(SerialStateName(final)), burn.serial)
            .Run();
      }
    }
  }
  CStatement(m_db,
             "UPDATE burns SET result = ?, status_code = ?, vid_after = ?, pid_after = ?, "
             "rev_after = ?, end_utc_ms = ?, serial_state = ? WHERE id = ?")
      .BindAll(std::string(BurnResultName(result)), int64_t(end.statusCode), int64_t(end.after.vid),
               int64_t(end.after.pid), int64_t(end.after.rev), Now(),
               std::string(SerialStateName(final)), burn.id)
      .Run();
  return final;
}

void CSqliteUnitStore::ResolveDeadBurners(const std::string& ownLocation,
                                          std::vector<std::string>& notes) {
  const std::vector<CUnitRecord> burns = Burns("result = 'running'");
  for (const CUnitRecord& burn : burns) {
    // A live burner holds its camera's lock from before its record was made; the caller
    // holds the lock of its own camera, so a running record there is a dead burner's.
    if (burn.location != ownLocation && CameraLockHeld(m_dir, burn.location)) continue;
    const SerialState final = EndBurn(burn, BurnResult::kDied, {});
    std::string note = "The burn of the camera at " + burn.location + " (process " +
                       std::to_string(burn.burnerPid) + " on " + burn.host +
                       ") ended without a result";
    if (final == SerialState::kInDoubt)
      note += ": serial " + burn.serial + " is in doubt, the unit may carry it";
    else if (final == SerialState::kReleased)
      note += ": serial " + burn.serial + " never reached the unit and is free again";
    notes.push_back(note);
  }
  if (!burns.empty()) ShowFloor(false, notes);
}

void CSqliteUnitStore::ShowFloor(bool force, std::vector<std::string>& notes) {
  CFileView view;
  CUnitAnswer unused;
  if (!ReadFile(view, unused)) return;
  std::optional<CSeries> series = Series(view.templ->Text());
  if (!series) return;
  series->floor = FloorOverUsed(*view.templ, series->floor, Lookup());
  // A hand edit since the last write waits for the next Start, which decides on it; with the
  // field full the file keeps its number, and the next Start says why it cannot start.
  const bool handEdit = view.counter != series->shown;
  if ((handEdit && !force) || series->floor >= view.templ->Limit()) {
    SaveSeries(view.templ->Text(), *series);
    return;
  }
  if (series->floor != view.counter || force) {
    const std::string problem = ReplaceKeepingOwner(
        m_serialPath, view.content.WithSerial(view.templ->Format(series->floor)));
    if (!problem.empty()) {
      notes.push_back("Cannot Save serial number.txt: " + m_serialPath + ": " + problem +
                      ". The unit database keeps the serials right; the file shows an old "
                      "number until it can be written.");
      SaveSeries(view.templ->Text(), *series);
      return;
    }
  }
  series->shown = series->floor;
  SaveSeries(view.templ->Text(), *series);
}

CBeginAnswer CSqliteUnitStore::Begin(const CBurnStart& start) {
  std::lock_guard lock(m_mutex);
  CBeginAnswer answer;
  try {
    CWriteTransaction transaction(m_db);
    ResolveDeadBurners(start.location, answer.notes);

    std::string serial;
    std::string templText;
    CFileView view;
    std::optional<CSeries> series;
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
      answer.passedBefore = BurnHolding(start.presentedSerial);
      answer.message = "The camera presents serial " + start.presentedSerial +
                       ", which this station burned and recorded as passed: this is a "
                       "re-burn. Keep the unit's serial and burn the image again, or cancel.";
      return answer;
    } else if (presentedState) {
      serial = start.presentedSerial;
      answer.givenBack = true;
      answer.notes.push_back(
          *presentedState == SerialState::kInDoubt
              ? "The camera presents serial " + serial +
                    ", left in doubt by an earlier burn: it gets the same serial again."
              : "Re-burn: the camera keeps its serial " + serial + ".");
    } else {
      if (!ReadFile(view, answer)) return answer;
      if (const std::string problem = ReplaceProblem(m_serialPath); !problem.empty()) {
        answer.error = UnitError::kSerialFile;
        answer.message = "Cannot Save serial number.txt: " + m_serialPath + ": " + problem +
                         ". Nothing is burned.";
        return answer;
      }
      templText = view.templ->Text();
      series = Series(templText);
      if (!series) {
        // The file's number when a series is first seen is its high-water mark: below it
        // may be serials issued before the unit database kept the record.
        series = CSeries{view.counter, view.counter, view.counter};
        CStatement others(m_db, "SELECT count(*) FROM series");
        if (others.Step() && others.Int(0) > 0)
          answer.notes.push_back("serial number.txt has the new template " + templText +
                                 ": its serials start at " + view.templ->Format(view.counter));
      }
      const CFloorDecision decision =
          TakeFileNumber(series->mark, series->floor, series->shown, view.counter);
      if (decision.belowMark) {
        const SerialLookup lookup = Lookup();
        const CSerialChoice next =
            ChooseSerial(*view.templ, FloorOverUsed(*view.templ, series->floor, lookup), lookup);
        answer.error = UnitError::kBelowMark;
        answer.message =
            m_serialPath + " offers " + view.templ->Format(view.counter) + ", below " +
            view.templ->Format(series->mark) +
            ", the high-water mark of this station's unit database: serials below it may "
            "be on units already shipped, so it is not taken and nothing is burned. Set "
            "the file to " +
            (next.counter ? view.templ->Format(*next.counter) : view.templ->Format(series->mark)) +
            " or above, or have a line engineer set the floor with \"lumicarve serial "
            "set-floor " +
            view.templ->Format(view.counter) + "\".";
        return answer;
      }
      if (decision.handEdit) {
        answer.notes.push_back("serial number.txt was set to " + view.templ->Format(view.counter) +
                               " by hand: the serials start there");
        Event("operator", "serial number.txt set by hand to " + view.templ->Format(view.counter));
      }
      series->floor = decision.floor;
      series->shown = view.counter;
      const CSerialChoice choice = ChooseSerial(*view.templ, series->floor, Lookup());
      answer.skipped = choice.skipped;
      if (!choice.counter) {
        answer.error = UnitError::kCounterFull;
        answer.message = "No serial is free in the counter field of " + templText +
                         " at or above " + view.templ->Format(series->floor) +
                         ": the next number would wrap to " + view.templ->Format(0) +
                         ", onto serials already used. Nothing is burned. Put a new template "
                         "(another prefix, or a wider field) in " +
                         m_serialPath + ".";
        return answer;
      }
      serial = view.templ->Format(*choice.counter);
      if (!choice.skipped.empty())
        answer.notes.push_back("Skipped " + SkippedText(choice.skipped) + "; serial " + serial +
                               " is the lowest free one");
      SaveSeries(templText, *series);
    }

    const SerialState state = serial.empty() ? SerialState::kNone : SerialState::kReserved;
    CStatement insert(m_db,
                      "INSERT INTO burns(serial, serial_state, result, location, port, "
                      "vid_before, pid_before, rev_before, presented_serial, controller, "
                      "storage_kind, image_name, image_sha256, start_utc_ms, host, session, "
                      "burner_pid, program_version) "
                      "VALUES(?, ?, 'running', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert
        .BindAll(serial, std::string(SerialStateName(state)), start.location, start.port,
                 int64_t(start.before.vid), int64_t(start.before.pid), int64_t(start.before.rev),
                 start.presentedSerial, start.controller, start.storageKind, start.imageName,
                 start.imageSha256, Now(), m_options.host, m_session, int64_t(getpid()),
                 start.programVersion)
        .Run();
    answer.burnId = sqlite3_last_insert_rowid(m_db);
    if (answer.givenBack) {
      CStatement(m_db,
                 "UPDATE serials SET state_before = state, burn_before = burn_id, "
                 "state = 'reserved', burn_id = ? WHERE serial = ?")
          .BindAll(answer.burnId, serial)
          .Run();
    } else if (!serial.empty()) {
      CStatement(m_db,
                 "INSERT INTO serials(serial, template, state, burn_id) "
                 "VALUES(?, ?, 'reserved', ?)")
          .BindAll(serial, templText, answer.burnId)
          .Run();
    }
    if (!serial.empty()) answer.serial = serial;
    transaction.Commit();
  } catch (const CSqliteError& error) {
    CBeginAnswer failed;
    Fail(failed, error);
    return failed;
  }
  return answer;
}

CUnitAnswer CSqliteUnitStore::TagSent(int64_t burnId) {
  std::lock_guard lock(m_mutex);
  CUnitAnswer answer;
  try {
    CWriteTransaction transaction(m_db);
    const std::optional<CUnitRecord> burn = Burn(burnId);
    if (!burn || burn->result != BurnResult::kRunning) {
      answer.error = UnitError::kRefused;
      answer.message = "burn " + std::to_string(burnId) + " is not running";
      return answer;
    }
    if (burn->serialState == SerialState::kReserved) {
      CStatement(m_db, "UPDATE burns SET serial_state = 'tag sent' WHERE id = ?")
          .BindAll(burnId)
          .Run();
      CStatement(m_db, "UPDATE serials SET state = 'tag sent' WHERE burn_id = ?")
          .BindAll(burnId)
          .Run();
    }
    transaction.Commit();
  } catch (const CSqliteError& error) {
    Fail(answer, error);
  }
  return answer;
}

CEndAnswer CSqliteUnitStore::End(int64_t burnId, const CBurnEnd& end) {
  std::lock_guard lock(m_mutex);
  CEndAnswer answer;
  try {
    CWriteTransaction transaction(m_db);
    const std::optional<CUnitRecord> burn = Burn(burnId);
    if (!burn || burn->result != BurnResult::kRunning) {
      answer.error = UnitError::kRefused;
      answer.message = "burn " + std::to_string(burnId) + " is not running";
      return answer;
    }
    answer.serialState = EndBurn(*burn, end.pass ? BurnResult::kPass : BurnResult::kFail, end);
    if (answer.serialState == SerialState::kInDoubt)
      answer.notes.push_back("Serial " + burn->serial +
                             " is in doubt: the unit may boot with it. Burn the same unit "
                             "again (it gets the same serial) or set it aside.");
    if (answer.serialState != SerialState::kNone) ShowFloor(false, answer.notes);
    transaction.Commit();
  } catch (const CSqliteError& error) {
    CEndAnswer failed;
    Fail(failed, error);
    if (end.pass) failed.message = "The PASS could not be recorded: " + failed.message;
    return failed;
  }
  return answer;
}

CPresentedSerial CSqliteUnitStore::Presented(const std::string& serial) {
  std::lock_guard lock(m_mutex);
  CPresentedSerial presented;
  try {
    CWriteTransaction transaction(m_db);
    std::vector<std::string> notes;
    ResolveDeadBurners({}, notes);
    transaction.Commit();
    if (serial.empty()) return presented;
    if (const std::optional<SerialState> state = StateOf(serial)) {
      presented.state = *state;
      presented.burn = BurnHolding(serial);
    }
  } catch (const CSqliteError&) {
    // The Start that follows meets the same failure and says what it is.
  }
  return presented;
}

CUnitAnswer CSqliteUnitStore::Release(const std::string& serial, const std::string& who) {
  std::lock_guard lock(m_mutex);
  CUnitAnswer answer;
  try {
    CWriteTransaction transaction(m_db);
    ResolveDeadBurners({}, answer.notes);
    const std::optional<SerialState> state = StateOf(serial);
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
    CStatement(m_db, "DELETE FROM serials WHERE serial = ?").BindAll(serial).Run();
    CStatement(m_db, "UPDATE burns SET released_by = ?, released_utc_ms = ? WHERE id = ?")
        .BindAll(who, Now(), burn ? burn->id : 0)
        .Run();
    Event(who, "released serial " + serial + " from doubt");
    // A released serial below the floor can be taken again: the floor comes down to it.
    CFileView view;
    CUnitAnswer unused;
    if (ReadFile(view, unused)) {
      if (std::optional<CSeries> series = Series(view.templ->Text())) {
        const uint64_t counter = view.templ->CounterOf(serial);
        if (view.templ->Format(counter) == serial && counter >= series->mark &&
            counter < series->floor) {
          series->floor = counter;
          SaveSeries(view.templ->Text(), *series);
        }
      }
    }
    ShowFloor(false, answer.notes);
    transaction.Commit();
  } catch (const CSqliteError& error) {
    Fail(answer, error);
  }
  return answer;
}

CUnitAnswer CSqliteUnitStore::SetFloor(const std::string& serial, const std::string& who) {
  std::lock_guard lock(m_mutex);
  CUnitAnswer answer;
  try {
    CWriteTransaction transaction(m_db);
    CFileView view;
    if (!ReadFile(view, answer)) return answer;
    const uint64_t counter = view.templ->CounterOf(serial);
    if (view.templ->Format(counter) != serial) {
      answer.error = UnitError::kRefused;
      answer.message = serial + " is not laid out like the template " + view.templ->Text() +
                       " of " + m_serialPath + ": the floor is not changed.";
      return answer;
    }
    CSeries series = Series(view.templ->Text()).value_or(CSeries{counter, counter, counter});
    series.mark = std::min(series.mark, counter);
    series.floor = counter;
    SaveSeries(view.templ->Text(), series);
    Event(who, "set the floor of " + view.templ->Text() + " to " + serial);
    ShowFloor(true, answer.notes);
    transaction.Commit();
  } catch (const CSqliteError& error) {
    Fail(answer, error);
  }
  return answer;
}

std::vector<CUnitRecord> CSqliteUnitStore::Units(std::optional<int64_t> sinceUtcMs,
                                                 CUnitAnswer& answer) {
  std::lock_guard lock(m_mutex);
  try {
    {
      CWriteTransaction transaction(m_db);
      ResolveDeadBurners({}, answer.notes);
      transaction.Commit();
    }
    return Burns("start_utc_ms >= ?", sinceUtcMs.value_or(INT64_MIN));
  } catch (const CSqliteError& error) {
    Fail(answer, error);
    return {};
  }
}

CSerialStatus CSqliteUnitStore::SerialStatus() {
  std::lock_guard lock(m_mutex);
  CSerialStatus status;
  try {
    CWriteTransaction transaction(m_db);
    ResolveDeadBurners({}, status.notes);
    for (const CUnitRecord& burn : Burns("result = 'running' AND serial <> ''"))
      status.reservations.push_back(burn);
    CStatement doubt(m_db, "SELECT burn_id FROM serials WHERE state = 'in doubt' ORDER BY serial");
    std::vector<int64_t> ids;
    while (doubt.Step()) ids.push_back(doubt.Int(0));
    for (int64_t id : ids)
      if (std::optional<CUnitRecord> burn = Burn(id)) status.inDoubt.push_back(*burn);
    CFileView view;
    CUnitAnswer file;
    if (!ReadFile(view, file)) status.notes.push_back(file.message);
    if (file.Ok()) {
      status.templateText = view.templ->Text();
      status.fileShows = view.content.Serial().value_or("");
      if (const std::optional<CSeries> series = Series(status.templateText)) {
        const SerialLookup lookup = Lookup();
        const uint64_t floor = FloorOverUsed(*view.templ, series->floor, lookup);
        status.floor = view.templ->Format(floor);
        status.mark = view.templ->Format(series->mark);
        const CSerialChoice next = ChooseSerial(*view.templ, floor, lookup);
        if (next.counter) status.nextFree = view.templ->Format(*next.counter);
      }
    }
    transaction.Commit();
  } catch (const CSqliteError& error) {
    Fail(status, error);
  }
  return status;
}

}  // namespace

std::unique_ptr<IUnitStore> OpenStationUnitStore(const std::string& stationDir, CUnitAnswer& answer,
                                                 CUnitStoreOptions options) {
  auto store = std::make_unique<CSqliteUnitStore>(stationDir, std::move(options));
  if (!store->Open(answer)) return nullptr;
  return store;
}
