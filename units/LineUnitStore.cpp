#include "units/LineUnitStore.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <set>
#include <thread>

#include "units/CameraLock.h"
#include "units/PgConnection.h"
#include "units/PgSchema.h"
#include "units/SerialAllocation.h"
#include "units/StationFiles.h"
#include "units/UnitJournal.h"
#include "units/UnitLedger.h"

namespace {

uint64_t SteadyMs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

// The line database. Its rules are the station database's, on the server's transactions:
// every write takes the line's row lock first. A burner is alive while its camera's lock is
// held (seen from its own station) or its lease runs (seen from another station). While the
// server cannot be reached, a burn that holds its serial finishes and keeps what it did in
// the station's journal.
class CLineUnitStore final : public CUnitLedger {
 public:
  CLineUnitStore(const std::string& dir, std::string setting, CUnitStoreOptions options)
      : CUnitLedger(dir, std::move(options)),
        m_setting(std::move(setting)),
        m_journal(dir, m_session) {
    if (!m_options.leaseClockMs) m_options.leaseClockMs = SteadyMs;
    auto pg = std::make_unique<CPgConnection>();
    m_pg = pg.get();
    m_sql = std::move(pg);
  }
  ~CLineUnitStore() override;

  bool Open(CUnitAnswer& answer);

  CBeginAnswer Begin(const CBurnStart& start) override;
  CUnitAnswer TagSent(int64_t burnId) override;
  CEndAnswer End(int64_t burnId, const CBurnEnd& end) override;

 private:
  bool OwnStation(const CUnitRecord& burn) const {
    return burn.host == m_options.host && burn.station == StationName();
  }
  std::string Problem(const CSqlError& error) const override;
  bool BurnerAlive(const CUnitRecord& burn, const std::string& ownLocation) override;
  bool TagMayBeUnrecorded(const CUnitRecord& burn) override { return !OwnStation(burn); }
  std::string StillBurning(const CUnitRecord& burn) override;
  bool StartSeries(CStartSeries& start, CBeginAnswer& answer) override;
  std::optional<CSerialTemplate> CurrentTemplate(CUnitAnswer& answer) override;
  bool UseTemplate(const CSerialTemplate& templ, uint64_t counter, CUnitAnswer& answer) override;
  void ShowFloor(bool force, std::vector<std::string>& notes) override;
  void BeforeResolve(std::vector<std::string>& notes) override;
  void Committed() override;
  // The journals taken for a transaction that did not commit stay for the next.
  void RolledBack() override {
    for (CJournalFile& file : m_taken) CUnitJournal::Keep(file);
    m_taken.clear();
  }
  void Failed(const CSqlError& error) override;

  std::string LineTemplate();
  // What this station's file was last set to: (template, counter).
  std::optional<std::pair<std::string, uint64_t>> StationShown();
  void ApplyJournalEntry(const CJournalEntry& entry, std::vector<std::string>& notes);
  // Keeps an entry in the journal; empty, or why it could not be written.
  std::string Journal(CJournalEntry entry);
  // Whether a tag write may still go out without the server: before the lease that the
  // server holds for this burner can have run out.
  bool LeaseHolds() const;
  void RenewLease();
  void RenewLoop();

  std::string m_setting;
  CPgConnection* m_pg = nullptr;
  CUnitJournal m_journal;
  std::vector<CJournalFile> m_taken;
  // The burns of this store whose tag write was counted (on the server or in the journal).
  std::set<int64_t> m_tagSent;
  bool m_lost = false;
  // The lease clock when the last renewal that the server took was sent.
  std::atomic<uint64_t> m_leaseFromMs{0};
  std::thread m_renewer;
  std::mutex m_stopMutex;
  std::condition_variable m_stopSignal;
  bool m_stopping = false;
};

CLineUnitStore::~CLineUnitStore() {
  if (m_renewer.joinable()) {
    {
      std::lock_guard lock(m_stopMutex);
      m_stopping = true;
    }
    m_stopSignal.notify_all();
    m_renewer.join();
  }
  std::lock_guard lock(m_mutex);
  try {
    // A closed store burns nothing more: its lease ends now, unless the journal still holds
    // records for the server (they need a lease that runs out, not one that ends).
    if (m_journal.Path().empty()) Sql().Run("DELETE FROM burners WHERE session = ?", {m_session});
  } catch (const CSqlError&) {
  }
}

std::string CLineUnitStore::Problem(const CSqlError& error) const {
  const std::string db = "the line database " + m_setting;
  switch (error.kind) {
    case CSqlError::Kind::kLost:
      return "Cannot reach " + db + " (" + error.text +
             "): nothing is burned. The serials of the whole line come from it, so no burn "
             "starts without it. Burns already running finish and keep their records in " +
             m_dir +
             " until it is back. Check the station's network and the server, then "
             "start again.";
    case CSqlError::Kind::kBusy:
      return db + " stayed locked by another station for more than " +
             std::to_string(m_options.busyTimeoutMs / 1000) +
             " s: nothing is burned. Start again; if it lasts, call the line engineer.";
    default:
      return db + " refused the station (" + error.text +
             "): nothing is burned. Call the line engineer: the station's role needs its "
             "rights on the line's schema.";
  }
}

bool CLineUnitStore::Open(CUnitAnswer& answer) {
  if (std::string problem = LineDatabaseSettingProblem(m_setting); !problem.empty()) {
    answer.error = UnitError::kRefused;
    answer.message = problem + ": nothing is burned.";
    m_setting = "(refused)";
    return false;
  }
  try {
    m_pg->Connect(m_setting, m_options.busyTimeoutMs);
    const int found = MigrateLineSchema(*m_pg);
    if (found > kLineSchemaVersion) {
      answer.error = UnitError::kDatabase;
      answer.message = "The line database " + m_setting +
                       " was made by a newer Lumicarve (schema version " + std::to_string(found) +
                       "; this one knows up to " + std::to_string(kLineSchemaVersion) +
                       "): nothing is burned. Burn with that version.";
      return false;
    }
    const uint64_t sent = m_options.leaseClockMs();
    Sql().Run(
        std::string("INSERT INTO burners(session, host, station, pid, expires_ms) "
                    "VALUES(?, ?, ?, ?, ") +
            kServerNowMs + " + ?)",
        {m_session, m_options.host, StationName(), int64_t(getpid()), int64_t(m_options.leaseMs)});
    m_leaseFromMs = sent;
  } catch (const CSqlError& error) {
    Fail(answer, error);
    return false;
  }
  if (m_options.renewEveryMs > 0) m_renewer = std::thread([this] { RenewLoop(); });
  return true;
}

void CLineUnitStore::RenewLease() {
  std::lock_guard lock(m_mutex);
  const uint64_t sent = m_options.leaseClockMs();
  try {
    Sql().Run(
        std::string("UPDATE burners SET expires_ms = ") + kServerNowMs + " + ? WHERE session = ?",
        {int64_t(m_options.leaseMs), m_session});
    m_leaseFromMs = sent;
  } catch (const CSqlError&) {
    // Tried again at the next turn; meanwhile the lease runs down.
  }
}

void CLineUnitStore::RenewLoop() {
  // The lease runs on the server's clock, in real time: so does its renewal.
  std::unique_lock lock(m_stopMutex);
  while (!m_stopSignal.wait_for(lock, std::chrono::milliseconds(m_options.renewEveryMs),
                                [this] { return m_stopping; })) {
    lock.unlock();
    RenewLease();
    lock.lock();
  }
}

bool CLineUnitStore::LeaseHolds() const {
  // A quarter of the lease is kept back for the time a renewal took to reach the server.
  const uint64_t usable = m_options.leaseMs - m_options.leaseMs / 4;
  return m_options.leaseClockMs() - m_leaseFromMs < usable;
}

bool CLineUnitStore::BurnerAlive(const CUnitRecord& burn, const std::string& ownLocation) {
  if (OwnStation(burn)) {
    // Seen from its own station, a burner is alive while it holds its camera's lock, or its
    // journal with records that wait for the server; the kernel drops both when it dies,
    // whatever became of its connection.
    return (burn.location != ownLocation && CameraLockHeld(m_dir, burn.location)) ||
           (burn.session != m_session && JournalHeld(m_dir, burn.session));
  }
  const std::vector<CSqlRow> rows = Sql().Query(
      std::string("SELECT expires_ms > ") + kServerNowMs + " FROM burners WHERE session = ?",
      {burn.session});
  return !rows.empty() && rows[0].Text(0) == "t";
}

std::string CLineUnitStore::StillBurning(const CUnitRecord& burn) {
  if (OwnStation(burn) || burn.result == BurnResult::kPass || burn.result == BurnResult::kFail)
    return {};
  // A burner whose lease ran out sends no tag write; one that sent it just before may still
  // be finishing its burn without the server. It gets another lease's time.
  const std::vector<CSqlRow> rows =
      Sql().Query(std::string("SELECT expires_ms + ? > ") + kServerNowMs + ", (expires_ms + ? - " +
                      kServerNowMs +
                      ") / 1000 + 1"
                      " FROM burners WHERE session = ?",
                  {int64_t(m_options.leaseMs), int64_t(m_options.leaseMs), burn.session});
  if (rows.empty() || rows[0].Text(0) != "t") return {};
  return "Serial " + burn.serial + " cannot be released yet: its burner (process " +
         std::to_string(burn.burnerPid) + " on " + burn.host + ", station " + burn.station +
         ") lost the line database and may still be finishing its burn. Release it in " +
         rows[0].Text(1) + " s, or once that station is back.";
}

std::string CLineUnitStore::LineTemplate() {
  return Sql().Query("SELECT template FROM line WHERE id = 1").at(0).Text(0);
}

std::optional<std::pair<std::string, uint64_t>> CLineUnitStore::StationShown() {
  const std::vector<CSqlRow> rows =
      Sql().Query("SELECT template, shown FROM stations WHERE host = ? AND station = ?",
                  {m_options.host, StationName()});
  if (rows.empty()) return std::nullopt;
  return std::make_pair(rows[0].Text(0), uint64_t(rows[0].Int(1)));
}

std::optional<CSerialTemplate> CLineUnitStore::CurrentTemplate(CUnitAnswer& answer) {
  const std::string text = LineTemplate();
  std::optional<CSerialTemplate> templ = CSerialTemplate::Parse(text);
  if (!templ) {
    answer.error = UnitError::kSerialFile;
    answer.message =
        "The line database " + m_setting +
        " has no serial range yet: the first Start of a station takes it from that station's " +
        kSerialFileName + ", or a line engineer sets it with \"lumicarve serial set-range\".";
  }
  return templ;
}

bool CLineUnitStore::StartSeries(CStartSeries& start, CBeginAnswer& answer) {
  CFileView view;
  CUnitAnswer file;
  const bool fileOk = ReadFile(view, file);
  std::string text = LineTemplate();
  if (text.empty()) {
    // An empty line database takes its template and first serial from the first station.
    if (!fileOk) {
      answer.error = file.error;
      answer.message = file.message +
                       ". The line database is new: it takes its template and first serial "
                       "from this file.";
      return false;
    }
    text = view.templ->Text();
    Sql().Run("UPDATE line SET template = ?, made_utc_ms = ? WHERE id = 1", {text, Now()});
    if (!Series(text)) SaveSeries(text, CSeries{view.counter, view.counter, view.counter});
    const std::string first = view.templ->Format(view.counter);
    answer.notes.push_back("The line database is new: its serials are " + text + " from " + first +
                           ", as " + m_serialPath + " gave them");
    Event("station " + m_options.host + ":" + StationName(),
          "took the line's range " + text + " from " + first + " from its " + kSerialFileName);
  } else {
    const std::optional<std::pair<std::string, uint64_t>> shown = StationShown();
    // A station new to the line may have a file of its own past: not taken either.
    const bool notTheLines =
        fileOk && (shown ? view.templ->Text() != shown->first || view.counter != shown->second
                         : view.templ->Text() != text ||
                               view.counter != Series(text).value_or(CSeries{}).floor);
    if (notTheLines) {
      const std::string offered = view.templ->Format(view.counter);
      answer.notes.push_back(
          m_serialPath + " was set to " + offered + (shown ? " by hand" : "") +
          ": it is not taken, as the serials of the line come from the line database. The "
          "file shows what the line offers next again; a line engineer changes the range with "
          "\"lumicarve serial set-floor\" or \"lumicarve serial set-range\".");
      Event("operator", std::string(kSerialFileName) + " of " + m_options.host + ":" +
                            StationName() + " set to " + offered + ", not taken");
    }
  }
  start.templ = CSerialTemplate::Parse(text);
  if (!start.templ) {
    answer.error = UnitError::kTemplate;
    answer.message = "The line database " + m_setting + " holds the template " + text +
                     ", which cannot serve: nothing is burned. Call the line engineer.";
    return false;
  }
  ShowFloor(true, answer.notes);
  start.series = Series(text).value_or(CSeries{});
  start.newRangeHint =
      "Have the line engineer give the line a new range with \"lumicarve serial set-range\".";
  return true;
}

bool CLineUnitStore::UseTemplate(const CSerialTemplate& templ, uint64_t, CUnitAnswer&) {
  Sql().Run("UPDATE line SET template = ? WHERE id = 1", {templ.Text()});
  return true;
}

void CLineUnitStore::ShowFloor(bool force, std::vector<std::string>& notes) {
  const std::optional<CSerialTemplate> templ = CSerialTemplate::Parse(LineTemplate());
  if (!templ) return;
  std::optional<CSeries> series = Series(templ->Text());
  if (!series) return;
  series->floor = FloorOverUsed(*templ, series->floor, Lookup());
  SaveSeries(templ->Text(), *series);
  // This station's file shows what the line offers next: the lowest free serial at or above
  // the floor. A hand edit since its last write waits for the next Start, which reports it.
  const std::optional<uint64_t> next = ChooseSerial(*templ, series->floor, Lookup()).counter;
  if (!next) return;
  CFileView view;
  CUnitAnswer unused;
  const bool fileOk = ReadFile(view, unused);
  const std::optional<std::pair<std::string, uint64_t>> shown = StationShown();
  if (!force && fileOk && shown &&
      (view.templ->Text() != shown->first || view.counter != shown->second))
    return;
  const std::string want = templ->Format(*next);
  if (!fileOk || view.templ->Text() != templ->Text() || view.content.Serial() != want) {
    std::string error;
    std::optional<CSerialFileContent> content = ReadSerialFile(m_serialPath, error);
    if (!content) {
      notes.push_back("Cannot Save serial number.txt: " + m_serialPath + ": " + error +
                      ". The line database keeps the serials right; the file cannot show them.");
      return;
    }
    if (content->lines.empty()) content->lines.emplace_back();
    content->lines[0] = templ->Text();
    if (const std::string problem = ReplaceKeepingOwner(m_serialPath, content->WithSerial(want));
        !problem.empty()) {
      notes.push_back("Cannot Save serial number.txt: " + m_serialPath + ": " + problem +
                      ". The line database keeps the serials right; the file shows an old "
                      "number until it can be written.");
      return;
    }
  }
  Sql().Run(
      "INSERT INTO stations(host, station, template, shown) VALUES(?, ?, ?, ?) "
      "ON CONFLICT(host, station) DO UPDATE SET template = excluded.template, "
      "shown = excluded.shown",
      {m_options.host, StationName(), templ->Text(), int64_t(*next)});
}

CBeginAnswer CLineUnitStore::Begin(const CBurnStart& start) {
  std::lock_guard lock(m_mutex);
  CBeginAnswer answer = CUnitLedger::Begin(start);
  if (!answer.Ok() || !answer.serial) return answer;
  // The reservation is in: the file moves past the serial it holds.
  try {
    CLedgerWrite transaction(*this);
    ShowFloor(false, answer.notes);
    transaction.Commit();
  } catch (const CSqlError& error) {
    Failed(error);  // the line database is right; the file catches up at the next call
  }
  return answer;
}

void CLineUnitStore::ApplyJournalEntry(const CJournalEntry& entry,
                                       std::vector<std::string>& notes) {
  std::optional<CUnitRecord> burn = Burn(entry.burnId);
  if (!burn || burn->session != entry.session) return;  // another line's, or already gone
  if (entry.kind == CJournalEntry::Kind::kTagSent) {
    if (burn->result == BurnResult::kRunning) MarkTagSent(burn->id);
    return;
  }
  const BurnResult result = entry.end.pass ? BurnResult::kPass : BurnResult::kFail;
  if (burn->result == BurnResult::kPass || burn->result == BurnResult::kFail) return;  // sent
  if (burn->result == BurnResult::kDied && !burn->serial.empty()) {
    // Another station found its lease run out and put the serial in doubt; the journal says
    // what became of it. In doubt, the serial was never given to another unit.
    burn->serialState = entry.tagSent ? SerialState::kTagSent : SerialState::kReserved;
    const SerialState final = EndBurn(*burn, result, entry.end, false, entry.utcMs);
    if (final == SerialState::kPassed || final == SerialState::kInDoubt) {
      Sql().Run(
          "INSERT INTO serials(serial, template, state, burn_id) "
          "SELECT ?, template, ?, ? FROM line WHERE id = 1 ON CONFLICT(serial) DO NOTHING",
          {burn->serial, std::string(SerialStateName(final)), burn->id});
      const std::optional<CUnitRecord> holder = BurnHolding(burn->serial);
      if (holder && holder->id != burn->id)
        notes.push_back("Serial " + burn->serial + " of burn " + std::to_string(burn->id) +
                        " was released while its burner could not reach the line database, "
                        "and burn " +
                        std::to_string(holder->id) +
                        " took it: check the two units, one must be burned again.");
    }
  } else {
    if (entry.tagSent && burn->serialState == SerialState::kReserved) {
      MarkTagSent(burn->id);
      burn->serialState = SerialState::kTagSent;
    }
    EndBurn(*burn, result, entry.end, false, entry.utcMs);
  }
  notes.push_back("The record of the burn of serial " + burn->serial + " at " + burn->location +
                  ", kept while the line database could not be reached, is in it now");
}

void CLineUnitStore::BeforeResolve(std::vector<std::string>& notes) {
  for (CJournalFile& file : m_taken) CUnitJournal::Keep(file);
  m_taken = m_journal.Take();
  for (const CJournalFile& file : m_taken)
    for (const CJournalEntry& entry : file.entries) ApplyJournalEntry(entry, notes);
}

void CLineUnitStore::Committed() {
  m_lost = false;
  for (CJournalFile& file : m_taken) m_journal.Drop(file);
  m_taken.clear();
}

void CLineUnitStore::Failed(const CSqlError& error) {
  m_lost = error.kind == CSqlError::Kind::kLost;
}

std::string CLineUnitStore::Journal(CJournalEntry entry) {
  entry.session = m_session;
  entry.utcMs = Now();
  return m_journal.Append(entry);
}

CUnitAnswer CLineUnitStore::TagSent(int64_t burnId) {
  std::lock_guard lock(m_mutex);
  // What the journal holds goes first: the server must not see this step before the earlier.
  if (!m_journal.Path().empty()) Presented({});
  m_lost = false;
  CUnitAnswer answer;
  if (m_journal.Path().empty()) {
    answer = CUnitLedger::TagSent(burnId);
  } else {
    answer.error = UnitError::kDatabase;
    answer.message = Problem({CSqlError::Kind::kLost, 0, "the journal is not sent yet"});
    m_lost = true;
  }
  if (answer.Ok()) {
    m_tagSent.insert(burnId);
    return answer;
  }
  if (!m_lost) return answer;
  if (!LeaseHolds()) {
    answer.message =
        "The line database " + m_setting +
        " has not been reachable for longer than this burner's lease: the tag write is not "
        "sent, so the burn fails and its serial never reaches the unit. Check the station's "
        "network and the server.";
    return answer;
  }
  CJournalEntry entry;
  entry.kind = CJournalEntry::Kind::kTagSent;
  entry.burnId = burnId;
  if (const std::string problem = Journal(entry); !problem.empty()) {
    answer.message += " The journal cannot keep it either (" + problem + ").";
    return answer;
  }
  m_tagSent.insert(burnId);
  return CUnitAnswer{UnitError::kNone,
                     {},
                     {"The line database cannot be reached: the burn goes on, and " +
                      m_journal.Path() + " keeps its record until it is back."}};
}

CEndAnswer CLineUnitStore::End(int64_t burnId, const CBurnEnd& end) {
  std::lock_guard lock(m_mutex);
  // What the journal holds goes first: the server must not see this end before the tag
  // write that the journal kept.
  if (!m_journal.Path().empty()) Presented({});
  m_lost = false;
  CEndAnswer answer;
  if (m_journal.Path().empty()) {
    answer = CUnitLedger::End(burnId, end);
  } else {
    answer.error = UnitError::kDatabase;
    m_lost = true;
  }
  if (answer.Ok()) return answer;
  // The server is gone, or it found this burner's lease run out meanwhile: the journal keeps
  // the end, on disk before the result is shown, and is sent as soon as the server takes it.
  const bool lost = m_lost;
  if (!lost && answer.error != UnitError::kRefused) return answer;
  CJournalEntry entry;
  entry.kind = CJournalEntry::Kind::kEnd;
  entry.burnId = burnId;
  entry.end = end;
  entry.tagSent = m_tagSent.count(burnId) > 0;
  if (!lost) {
    // Refused: a record that is not running any more is the journal's to mend only when it
    // is this burner's and was ended for it.
    try {
      const std::optional<CUnitRecord> burn = Burn(burnId);
      if (!burn || burn->session != m_session || burn->result != BurnResult::kDied) return answer;
    } catch (const CSqlError&) {
      return answer;
    }
  }
  if (const std::string problem = Journal(entry); !problem.empty()) {
    answer.message += " The journal cannot keep the record either (" + problem + ").";
    return answer;
  }
  m_tagSent.erase(burnId);
  CEndAnswer kept;
  if (end.pass)
    kept.serialState = SerialState::kPassed;
  else if (entry.tagSent && !end.tagDidNotTake)
    kept.serialState = SerialState::kInDoubt;
  else
    kept.serialState = SerialState::kReleased;
  if (!lost) {
    // The server is there: send it now.
    Presented({});
    if (!m_journal.Path().empty())
      kept.notes.push_back(m_journal.Path() +
                           " keeps the record of this burn until the line "
                           "database takes it.");
    return kept;
  }
  kept.notes.push_back("The line database cannot be reached: " + m_journal.Path() +
                       " keeps the record of this burn and sends it before the next burn "
                       "starts.");
  return kept;
}

}  // namespace

std::unique_ptr<IUnitStore> OpenLineUnitStore(const std::string& stationDir,
                                              const std::string& setting, CUnitAnswer& answer,
                                              CUnitStoreOptions options) {
  auto store = std::make_unique<CLineUnitStore>(stationDir, setting, std::move(options));
  if (!store->Open(answer)) return nullptr;
  return store;
}
