/*
 * Copies one station's SQLite unit database into the shared PostgreSQL one and reports what moved
 * or why nothing did. The station is first opened and closed as an ordinary store to see that no
 * serial is reserved, then opened again on a raw connection for the copy. A write transaction is
 * held on each database meanwhile, the station's taken first. Burns go before the serials in use,
 * since these refer to burns by ids that the line gives anew. Series, events and, for an empty
 * line, the template follow, and a row in imported bars a second move.
 */
#include "units/MigrateToLine.h"

#include <map>
#include <memory>
#include <set>

#include "platform/Clock.h"
#include "units/PgConnection.h"
#include "units/PgSchema.h"
#include "units/SerialFile.h"
#include "units/SerialTemplate.h"
#include "units/SqliteConnection.h"
#include "units/SqliteUnitStore.h"
#include "units/UnitLedger.h"

namespace {

// The columns of a burn that move as they are (all but its id, which the line gives anew).
constexpr const char* kMovedColumns =
    "serial, serial_state, result, status_code, location, port, vid_before, pid_before, "
    "rev_before, vid_after, pid_after, rev_after, presented_serial, controller, storage_kind, "
    "image_name, image_sha256, start_utc_ms, end_utc_ms, host, station, session, burner_pid, "
    "program_version, released_by, released_utc_ms";
// Must equal the number of names in kMovedColumns, as it sets how many marks the insert gets and
// how many values are read. kNumber goes with the names by position: a new column needs its entry
// at the same place, and an entry left out at the end would silently count as text.
constexpr size_t kMovedCount = 26;
// Which of them are numbers.
constexpr bool kNumber[kMovedCount] = {false, false, false, true,  false, false, true,  true,  true,
                                       true,  true,  true,  false, false, false, false, false, true,
                                       true,  false, false, false, true,  false, false, true};

// Handed to SQLite as a bare pointer, so it has to outlive the connection's last statement.
struct CBusyWait {
  uint32_t boundMs;
  // Clock reading at the first call of the current wait; OnBusy sets it anew for each lock.
  uint64_t since = 0;
};

// SQLite passes how often it has already called for the same lock, so a count of 0 starts a new
// wait. Returning 0 gives up and the statement fails as busy; returning 1 tries again. The first
// 20 calls sleep 1 ms each, for locks soon released, and later ones 10 ms. With a bound of 100 ms
// that is some 20 short sleeps and about 8 long ones.
int OnBusy(void* data, int count) {
  auto* wait = static_cast<CBusyWait*>(data);
  IClock& clock = GetClock();
  if (count == 0) wait->since = clock.NowMs();
  if (clock.NowMs() - wait->since >= wait->boundMs) return 0;
  clock.SleepMs(count < 20 ? 1 : 10);
  return 1;
}

int64_t UtcNowMs(const CUnitStoreOptions& options) {
  return options.utcNowMs ? options.utcNowMs() : SystemUtcMs();
}

// Only fills in the report; the caller still has to return.
void Refuse(CMigrateReport& report, UnitError error, const std::string& message) {
  report.error = error;
  report.message = message;
}

}  // namespace

CMigrateReport MigrateStationToLine(const std::string& stationDir, const std::string& lineSetting,
                                    CUnitStoreOptions options) {
  CMigrateReport report;
  // Checked before either database is touched. Messages and the station's own event quote
  // lineSetting further down, which relies on a setting with a password having been turned away
  // here.
  if (std::string problem = LineDatabaseSettingProblem(lineSetting); !problem.empty()) {
    Refuse(report, UnitError::kRefused, problem + ": nothing is moved.");
    return report;
  }
  // Host and station together are the key in imported. Forming either one differently would let a
  // station that was moved before be moved again.
  const std::string host = options.host.empty() ? MachineHostName() : options.host;
  const std::string station = AbsoluteDir(stationDir);
  const std::string dbPath = stationDir + "/" + kUnitDatabaseName;

  // The station's database opened as a burner opens it (brought up to date, dead burners
  // ended); a burn that runs now keeps its serial there, so the move waits for it.
  {
    // The store lives only in this block, so that it is closed before the raw connection below
    // asks for the write lock.
    CUnitAnswer opened;
    std::unique_ptr<IUnitStore> store = OpenStationUnitStore(stationDir, opened, options);
    if (!store) {
      Refuse(report, opened.error, opened.message);
      return report;
    }
    const CSerialStatus status = store->SerialStatus();
    if (!status.Ok()) {
      Refuse(report, status.error, status.message);
      return report;
    }
    if (!status.reservations.empty()) {
      Refuse(report, UnitError::kRefused,
             "A burn is running on the station (serial " + status.reservations[0].serial + " at " +
                 status.reservations[0].location +
                 "): nothing is moved. Let it end, then move the station.");
      return report;
    }
  }

  sqlite3* db = nullptr;
  CBusyWait wait{options.busyTimeoutMs};
  // Without SQLITE_OPEN_CREATE a missing file is an error instead of a new, empty database. SQLite
  // may hand back a handle even when opening fails, so that path closes it too.
  if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    Refuse(report, UnitError::kDatabase, "cannot open " + dbPath + ": nothing is moved.");
    sqlite3_close_v2(db);
    return report;
  }
  // Declared before the connection and the transaction that use the handle, so it is destroyed
  // after them and the handle is still open when the transaction ends.
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(db, sqlite3_close_v2);
  sqlite3_busy_handler(db, OnBusy, &wait);
  CSqliteConnection lite(db);
  CPgConnection line;
  try {
    // The station's write lock first: no burn of the station starts while it moves.
    CSqlWrite stationWrite(lite);
    line.Connect(lineSetting, options.busyTimeoutMs);
    // Comes before the line's write transaction, because that one locks the row of the table line,
    // which a new database has only once its schema is made.
    const int found = MigrateLineSchema(line);
    if (found > kLineSchemaVersion) {
      Refuse(report, UnitError::kDatabase,
             "The line database " + lineSetting +
                 " was made by a newer Lumicarve: nothing is moved. Move it with that version.");
      return report;
    }
    CSqlWrite lineWrite(line);
    // Asked inside the line's write transaction: of two moves of the same station at once, the
    // second waits for the row lock and then finds the first one's entry.
    const std::vector<CSqlRow> before =
        line.Query("SELECT utc_ms FROM imported WHERE host = ? AND station = ?", {host, station});
    if (!before.empty()) {
      Refuse(report, UnitError::kRefused,
             "The unit database of " + host + ":" + station +
                 " was moved into the line database before: nothing is moved again.");
      return report;
    }

    // The records, each with a new id; the serials that the line knows too.
    std::map<int64_t, int64_t> newId;
    // Serials of the station already compared with the line. Without it, a serial burned twice on
    // the station would be reported as in both: its second burn would find the first, moved a
    // moment ago.
    std::set<std::string> seen;
    // One mark for each moved column, the first without a comma; CPgConnection turns them into $1
    // to $26. RETURNING id hands back the id that the line gave, which the serials need.
    const std::string insert = std::string("INSERT INTO burns(") + kMovedColumns + ") VALUES(" +
                               [] {
                                 std::string marks;
                                 for (size_t i = 0; i < kMovedCount; ++i) marks += i ? ", ?" : "?";
                                 return marks;
                               }() +
                               ") RETURNING id";
    for (const CSqlRow& row :
         lite.Query(std::string("SELECT id, ") + kMovedColumns + " FROM burns ORDER BY id")) {
      std::vector<CSqlValue> values;
      // The id is column 0 of the row, so value c comes from column c + 1.
      for (size_t c = 0; c < kMovedCount; ++c) {
        if (kNumber[c])
          values.emplace_back(row.Int(c + 1));
        else
          values.emplace_back(row.Text(c + 1));
      }
      const std::string serial = row.Text(1);
      // Index 20 is station in kMovedColumns and has to follow if the columns are reordered. A
      // burn recorded without a station gets this one, as its origin could not be told among the
      // line's other burns.
      if (std::get<std::string>(values[20]).empty()) values[20] = station;
      // Has to run before the insert below, or each serial would find its own burn in the line.
      if (!serial.empty() && seen.insert(serial).second &&
          !line.Query("SELECT 1 FROM burns WHERE serial = ? LIMIT 1", {serial}).empty())
        report.inBoth.push_back(serial);
      newId[row.Int(0)] = line.Query(insert, values).at(0).Int(0);
      ++report.records;
    }

    // The serials in use; one the line holds too keeps the line's state.
    for (const CSqlRow& row : lite.Query(
             "SELECT serial, template, state, burn_id, state_before, burn_before FROM serials")) {
      // An id that matches no moved burn, such as 0, becomes 0, so that a serial never points at
      // another station's burn by a station id left as it was.
      const auto mapped = [&](int64_t id) { return newId.count(id) ? newId[id] : 0; };
      line.Run(
          "INSERT INTO serials(serial, template, state, burn_id, state_before, burn_before) "
          "VALUES(?, ?, ?, ?, ?, ?) ON CONFLICT(serial) DO NOTHING",
          {row.Text(0), row.Text(1), row.Text(2), mapped(row.Int(3)), row.Text(4),
           mapped(row.Int(5))});
    }

    // The series: the higher floor and mark of the two, so that neither history's serials,
    // nor those issued before the station kept a record, are issued again.
    for (const CSqlRow& row : lite.Query("SELECT template, mark, floor, made_utc_ms FROM series"))
      line.Run(
          "INSERT INTO series(template, mark, floor, shown, made_utc_ms) VALUES(?, ?, ?, ?, ?) "
          "ON CONFLICT(template) DO UPDATE SET mark = greatest(series.mark, excluded.mark), "
          "floor = greatest(series.floor, excluded.floor)",
          {row.Text(0), row.Int(1), row.Int(2), row.Int(2), row.Int(3)});

    // The line keeps the events of its stations in one table, so each text gets its origin added.
    for (const CSqlRow& row : lite.Query("SELECT utc_ms, who, what FROM events ORDER BY id")) {
      line.Run("INSERT INTO events(utc_ms, who, what) VALUES(?, ?, ?)",
               {row.Int(0), row.Text(1), row.Text(2) + " (on " + host + ":" + station + ")"});
      ++report.events;
    }

    // An empty line takes the station's template.
    std::string lineTemplate = line.Query("SELECT template FROM line WHERE id = 1").at(0).Text(0);
    // A missing file or a template that does not parse is no failure: the line's template stays
    // empty and the move goes on.
    if (lineTemplate.empty()) {
      std::string error;
      if (const std::optional<CSerialFileContent> file =
              ReadSerialFile(stationDir + "/" + kSerialFileName, error)) {
        if (CSerialTemplate::Parse(file->Template())) {
          lineTemplate = file->Template();
          line.Run("UPDATE line SET template = ?, made_utc_ms = ? WHERE id = 1",
                   {lineTemplate, UtcNowMs(options)});
          // A series for this template, moved from the station just above or there before, keeps
          // its numbers. Otherwise one starts with mark, floor and shown all at the counter of the
          // file's serial.
          if (line.Query("SELECT 1 FROM series WHERE template = ?", {lineTemplate}).empty()) {
            const std::optional<CSerialTemplate> templ = CSerialTemplate::Parse(lineTemplate);
            const int64_t counter = int64_t(templ->CounterOf(file->Serial().value_or("")));
            line.Run(
                "INSERT INTO series(template, mark, floor, shown, made_utc_ms) "
                "VALUES(?, ?, ?, ?, ?)",
                {lineTemplate, counter, counter, counter, UtcNowMs(options)});
          }
        }
      }
    }
    report.lineTemplate = lineTemplate;

    // Read once, so that the imported row and the events on both sides carry the same time.
    const int64_t now = UtcNowMs(options);
    line.Run("INSERT INTO imported(host, station, utc_ms, records) VALUES(?, ?, ?, ?)",
             {host, station, now, report.records});
    line.Run("INSERT INTO events(utc_ms, who, what) VALUES(?, ?, ?)",
             {now, "line engineer",
              "moved in the unit database of " + host + ":" + station + ": " +
                  std::to_string(report.records) + " records"});
    // Written after the station's events were copied, so this note stays on the station and the
    // line has its own.
    lite.Run("INSERT INTO events(utc_ms, who, what) VALUES(?, ?, ?)",
             {now, "line engineer",
              "moved " + std::to_string(report.records) + " records to the line database " +
                  lineSetting});
    // The line commits first: the station's note that its records moved is kept only once the line
    // holds them.
    lineWrite.Commit();
    stationWrite.Commit();
  } catch (const CSqlError& error) {
    Refuse(report, UnitError::kDatabase,
           (error.kind == CSqlError::Kind::kBusy
                ? dbPath + " or the line database " + lineSetting + " stayed locked"
                : "The move failed (" + error.text + ")") +
               ": nothing is moved. Both databases are as they were; try again.");
  }
  if (!report.inBoth.empty()) {
    std::string list;
    for (const std::string& serial : report.inBoth) list += (list.empty() ? "" : ", ") + serial;
    report.notes.push_back(std::to_string(report.inBoth.size()) +
                           " serials appear in the station's history and the line's both: " + list +
                           ". Check the units that carry them.");
  }
  return report;
}
