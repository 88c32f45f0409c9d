#include "units/SqliteUnitStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Clock.h"
#include "units/CameraLock.h"
#include "units/SerialAllocation.h"
#include "units/Sqlite.h"
#include "units/SqliteConnection.h"
#include "units/SqliteSchema.h"
#include "units/StationFiles.h"
#include "units/UnitLedger.h"

namespace {

// The station database: "serial number.txt" is the source of the template and the floor,
// which the operator edits; a live burner holds its camera's lock.
class CSqliteUnitStore final : public CUnitLedger {
 public:
  CSqliteUnitStore(const std::string& dir, CUnitStoreOptions options)
      : CUnitLedger(dir, std::move(options)), m_path(dir + "/" + kUnitDatabaseName) {}
  ~CSqliteUnitStore() override {
    m_sql.reset();
    if (m_db) sqlite3_close_v2(m_db);
  }

  bool Open(CUnitAnswer& answer);
  CBeginAnswer Begin(const CBurnStart& start) override;

 private:
  static int OnBusy(void* self, int count);
  IClock& WaitClock() { return m_options.waitClock ? *m_options.waitClock : GetClock(); }
  std::string Problem(const CSqlError& error) const override;
  bool BurnerAlive(const CUnitRecord& burn, const std::string& ownLocation) override;
  bool StartSeries(CStartSeries& start, CBeginAnswer& answer) override;
  std::optional<CSerialTemplate> CurrentTemplate(CUnitAnswer& answer) override;
  bool UseTemplate(const CSerialTemplate& templ, uint64_t counter, CUnitAnswer& answer) override;
  // The file shows the lowest free serial at or above the floor: a reservation does not move
  // the floor (it may yet be released), but the serial it holds is not free. The file is
  // written within the transaction that moves the floor or ends a reservation; a crash
  // between the two leaves the file at or below what the database has, which the next Start
  // walks over. A file changed by hand since the last write is left for the next Start,
  // unless force.
  void ShowFloor(bool force, std::vector<std::string>& notes) override;
  // After a reservation's commit, which recorded the number the file is to show next: the
  // file is written to it. A crash before leaves the file at the reserved serial, where the
  // next Start finds it free again or skips it.
  void ShowReserved(std::vector<std::string>& notes);

  std::string m_path;
  sqlite3* m_db = nullptr;
  uint64_t m_busySince = 0;
};

int CSqliteUnitStore::OnBusy(void* self, int count) {
  auto* store = static_cast<CSqliteUnitStore*>(self);
  IClock& clock = store->WaitClock();
  if (count == 0) store->m_busySince = clock.NowMs();
  if (clock.NowMs() - store->m_busySince >= store->m_options.busyTimeoutMs) return 0;
  clock.SleepMs(count < 20 ? 1 : 10);
  return 1;
}

std::string CSqliteUnitStore::Problem(const CSqlError& error) const {
  switch (error.kind) {
    case CSqlError::Kind::kBusy:
      return m_path + " stayed locked by another program for more than " +
             std::to_string(m_options.busyTimeoutMs / 1000) +
             " s: nothing is burned. Another burner or a tool reading the unit database "
             "holds it; end that program, then start again.";
    case CSqlError::Kind::kDamaged:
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
        Fail(answer, ToSqlError({SQLITE_CANTOPEN, problem}));
        return false;
      }
    } else if (errno != EEXIST) {
      Fail(answer, ToSqlError({SQLITE_CANTOPEN, strerror(errno)}));
      return false;
    }
  } else if (!S_ISREG(st.st_mode)) {
    Fail(answer, ToSqlError({SQLITE_CANTOPEN, "it is not a regular file"}));
    return false;
  }
  try {
    const int code = sqlite3_open_v2(m_path.c_str(), &m_db,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (code != SQLITE_OK)
      throw CSqliteError{code, m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(code)};
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_handler(m_db, OnBusy, this);
    m_sql = std::make_unique<CSqliteConnection>(m_db);
    // Putting a new file in WAL mode needs it to itself, and SQLite answers busy at once
    // there instead of waiting: the wait is ours, with the same bound.
    IClock& clock = WaitClock();
    const uint64_t since = clock.NowMs();
    for (uint32_t attempt = 0;; ++attempt) {
      try {
        CStatement wal(m_db, "PRAGMA journal_mode = WAL");
        if (!wal.Step() || wal.Text(0) != "wal")
          throw CSqliteError{SQLITE_CANTOPEN, "it cannot be put in WAL mode"};
        break;
      } catch (const CSqliteError& error) {
        if ((error.code & 0xFF) != SQLITE_BUSY || clock.NowMs() - since >= m_options.busyTimeoutMs)
          throw;
        clock.SleepMs(attempt < 20 ? 1 : 10);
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
    Fail(answer, ToSqlError(error));
    return false;
  }
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string file = m_path + suffix;
    if (access(file.c_str(), F_OK) == 0) GiveToStationOwner(file);
  }
  return true;
}

bool CSqliteUnitStore::BurnerAlive(const CUnitRecord& burn, const std::string& ownLocation) {
  // A live burner holds its camera's lock from before its record was made; the caller holds
  // the lock of its own camera, so a running record there is a dead burner's.
  return burn.location != ownLocation && CameraLockHeld(m_dir, burn.location);
}

std::optional<CSerialTemplate> CSqliteUnitStore::CurrentTemplate(CUnitAnswer& answer) {
  CFileView view;
  if (!ReadFile(view, answer)) return std::nullopt;
  return view.templ;
}

bool CSqliteUnitStore::StartSeries(CStartSeries& start, CBeginAnswer& answer) {
  CFileView view;
  if (!ReadFile(view, answer)) return false;
  if (const std::string problem = ReplaceProblem(m_serialPath); !problem.empty()) {
    answer.error = UnitError::kSerialFile;
    answer.message =
        "Cannot Save serial number.txt: " + m_serialPath + ": " + problem + ". Nothing is burned.";
    return false;
  }
  const std::string templText = view.templ->Text();
  std::optional<CSeries> series = Series(templText);
  if (!series) {
    // The file's number when a series is first seen is its high-water mark: below it may be
    // serials issued before the unit database kept the record.
    series = CSeries{view.counter, view.counter, view.counter};
    if (Sql().Query("SELECT count(*) FROM series").at(0).Int(0) > 0)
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
        ", the high-water mark of this station's unit database: serials below it may be on "
        "units already shipped, so it is not taken and nothing is burned. Set the file to " +
        (next.counter ? view.templ->Format(*next.counter) : view.templ->Format(series->mark)) +
        " or above, or have a line engineer set the floor with \"lumicarve serial set-floor " +
        view.templ->Format(view.counter) + "\".";
    return false;
  }
  if (decision.handEdit) {
    answer.notes.push_back("serial number.txt was set to " + view.templ->Format(view.counter) +
                           " by hand: the serials start there");
    Event("operator", "serial number.txt set by hand to " + view.templ->Format(view.counter));
  }
  series->floor = decision.floor;
  // What the file shows once this Start holds its serial, recorded with the reservation:
  // the lowest free serial after the one the Start takes (the lowest free at the floor).
  series->shown = view.counter;
  const SerialLookup lookup = Lookup();
  if (const std::optional<uint64_t> taken =
          ChooseSerial(*view.templ, series->floor, lookup).counter;
      taken && *taken + 1 < view.templ->Limit()) {
    if (const std::optional<uint64_t> next = ChooseSerial(*view.templ, *taken + 1, lookup).counter)
      series->shown = *next;
  }
  start.templ = view.templ;
  start.series = *series;
  start.newRangeHint =
      "Put a new template (another prefix, or a wider field) in " + m_serialPath + ".";
  return true;
}

bool CSqliteUnitStore::UseTemplate(const CSerialTemplate& templ, uint64_t counter,
                                   CUnitAnswer& answer) {
  std::string error;
  std::optional<CSerialFileContent> content = ReadSerialFile(m_serialPath, error);
  if (!content) content = CSerialFileContent{};
  if (content->lines.empty()) content->lines.emplace_back();
  content->lines[0] = templ.Text();
  const std::string problem =
      ReplaceKeepingOwner(m_serialPath, content->WithSerial(templ.Format(counter)));
  if (!problem.empty()) {
    answer.error = UnitError::kSerialFile;
    answer.message = "Cannot Save serial number.txt: " + m_serialPath + ": " + problem +
                     ". The range is not changed.";
    return false;
  }
  // The file now shows the new range: not a hand edit.
  CSeries series = Series(templ.Text()).value_or(CSeries{counter, counter, counter});
  series.shown = counter;
  SaveSeries(templ.Text(), series);
  return true;
}

void CSqliteUnitStore::ShowFloor(bool force, std::vector<std::string>& notes) {
  CFileView view;
  CUnitAnswer unused;
  if (!ReadFile(view, unused)) return;
  std::optional<CSeries> series = Series(view.templ->Text());
  if (!series) return;
  const SerialLookup lookup = Lookup();
  series->floor = FloorOverUsed(*view.templ, series->floor, lookup);
  const std::optional<uint64_t> lowestFree =
      ChooseSerial(*view.templ, series->floor, lookup).counter;
  // A hand edit since the last write waits for the next Start, which decides on it; with the
  // field full the file keeps its number, and the next Start says why it cannot start.
  const bool handEdit = view.counter != series->shown;
  if ((handEdit && !force) || !lowestFree) {
    SaveSeries(view.templ->Text(), *series);
    return;
  }
  if (*lowestFree != view.counter || force) {
    const std::string problem =
        ReplaceKeepingOwner(m_serialPath, view.content.WithSerial(view.templ->Format(*lowestFree)));
    if (!problem.empty()) {
      notes.push_back("Cannot Save serial number.txt: " + m_serialPath + ": " + problem +
                      ". The unit database keeps the serials right; the file shows an old "
                      "number until it can be written.");
      SaveSeries(view.templ->Text(), *series);
      return;
    }
  }
  series->shown = *lowestFree;
  SaveSeries(view.templ->Text(), *series);
}

CBeginAnswer CSqliteUnitStore::Begin(const CBurnStart& start) {
  std::lock_guard lock(m_mutex);
  CBeginAnswer answer = CUnitLedger::Begin(start);
  if (answer.Ok() && answer.serial && !answer.givenBack) ShowReserved(answer.notes);
  return answer;
}

void CSqliteUnitStore::ShowReserved(std::vector<std::string>& notes) {
  CFileView view;
  CUnitAnswer unused;
  if (!ReadFile(view, unused)) return;
  std::optional<CSeries> series;
  try {
    series = Series(view.templ->Text());
  } catch (const CSqlError& error) {
    Failed(error);  // the reservation stands: every Start reads the database first
    return;
  }
  if (!series || series->shown == view.counter) return;
  const std::string problem =
      ReplaceKeepingOwner(m_serialPath, view.content.WithSerial(view.templ->Format(series->shown)));
  if (!problem.empty())
    notes.push_back("Cannot Save serial number.txt: " + m_serialPath + ": " + problem +
                    ". The unit database keeps the serials right; the file shows an old "
                    "number until it can be written.");
}

}  // namespace

std::unique_ptr<IUnitStore> OpenStationUnitStore(const std::string& stationDir, CUnitAnswer& answer,
                                                 CUnitStoreOptions options) {
  auto store = std::make_unique<CSqliteUnitStore>(stationDir, std::move(options));
  if (!store->Open(answer)) return nullptr;
  return store;
}
