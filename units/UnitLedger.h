#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "units/SerialFile.h"
#include "units/SerialTemplate.h"
#include "units/SqlConnection.h"
#include "units/UnitStore.h"

// The rules of the unit database over SQL that SQLite and PostgreSQL both take: the records,
// the serial states, the allocation, the dead burners and the line engineer's operations.
// The station database (an SQLite file) and the line database (PostgreSQL) differ in where
// the template and range come from, in how a dead burner is told from a live one, and in the
// words of a failure; those are the hooks below.
class CUnitLedger : public IUnitStore {
 public:
  ~CUnitLedger() override = default;

  CBeginAnswer Begin(const CBurnStart& start) override;
  CUnitAnswer TagSent(int64_t burnId) override;
  CEndAnswer End(int64_t burnId, const CBurnEnd& end) override;
  CPresentedSerial Presented(const std::string& serial) override;
  CUnitAnswer Release(const std::string& serial, const std::string& who) override;
  CUnitAnswer SetFloor(const std::string& serial, const std::string& who) override;
  CUnitAnswer SetRange(const std::string& templateText, const std::string& first,
                       const std::string& who) override;
  std::vector<CUnitRecord> Units(std::optional<int64_t> sinceUtcMs, CUnitAnswer& answer) override;
  CSerialStatus SerialStatus() override;

 protected:
  struct CSeries {
    uint64_t mark = 0;
    uint64_t floor = 0;
    uint64_t shown = 0;
  };
  // The file, its template and the serial it offers.
  struct CFileView {
    CSerialFileContent content;
    std::optional<CSerialTemplate> templ;
    uint64_t counter = 0;
  };
  // What a Start that takes a new serial works from.
  struct CStartSeries {
    std::optional<CSerialTemplate> templ;
    CSeries series;
    // Where a full counter field is fixed, for the refusal.
    std::string newRangeHint;
  };

  CUnitLedger(const std::string& stationDir, CUnitStoreOptions options);

  // --- the hooks ---
  // The failure in words an operator can act on; it ends in what to do.
  virtual std::string Problem(const CSqlError& error) const = 0;
  // Whether the burner of a running record may still be burning; ownLocation is the camera
  // that the caller holds the lock of (empty for none).
  virtual bool BurnerAlive(const CUnitRecord& burn, const std::string& ownLocation) = 0;
  // Whether a dead burner's record that says "reserved" may still have had its tag write
  // sent; such a serial goes in doubt instead of free.
  virtual bool TagMayBeUnrecorded(const CUnitRecord&) { return false; }
  // Why a line engineer may not release the serial of a burn yet (its burner may still be
  // burning); empty when it may.
  virtual std::string StillBurning(const CUnitRecord&) { return {}; }
  // The template and series for a Start that takes a new serial (within its transaction);
  // false with the refusal in answer.
  virtual bool StartSeries(CStartSeries& start, CBeginAnswer& answer) = 0;
  // The template in force, or nullopt with the reason in answer.
  virtual std::optional<CSerialTemplate> CurrentTemplate(CUnitAnswer& answer) = 0;
  // Puts templ in force with its first serial (SetRange); false with the refusal in answer.
  virtual bool UseTemplate(const CSerialTemplate& templ, uint64_t counter, CUnitAnswer& answer) = 0;
  // Moves the floor over the serials now passed or in doubt and shows it in
  // "serial number.txt"; force also over a hand edit (the line engineer's operations).
  virtual void ShowFloor(bool force, std::vector<std::string>& notes) = 0;
  // Before dead burners are told: records kept while the database could not be reached.
  virtual void BeforeResolve(std::vector<std::string>&) {}
  // After a write transaction of a call committed, or ended without its commit.
  virtual void Committed() {}
  virtual void RolledBack() {}
  virtual void Failed(const CSqlError&) {}

  // A write transaction of a call, which tells the hooks how it ended.
  class CLedgerWrite {
   public:
    explicit CLedgerWrite(CUnitLedger& ledger) : m_ledger(ledger), m_write(*ledger.m_sql) {}
    ~CLedgerWrite() {
      if (!m_done) m_ledger.RolledBack();
    }
    CLedgerWrite(const CLedgerWrite&) = delete;
    CLedgerWrite& operator=(const CLedgerWrite&) = delete;
    void Commit() {
      m_write.Commit();
      m_done = true;
      m_ledger.Committed();
    }

   private:
    CUnitLedger& m_ledger;
    CSqlWrite m_write;
    bool m_done = false;
  };

  // --- shared by both databases, called within a write transaction ---
  ISqlConnection& Sql() { return *m_sql; }
  void Commit(CSqlWrite& transaction) {
    transaction.Commit();
    Committed();
  }
  void Fail(CUnitAnswer& answer, const CSqlError& error);
  int64_t Now() const { return m_options.utcNowMs(); }
  std::optional<SerialState> StateOf(const std::string& serial);
  SerialLookup Lookup() {
    return [this](const std::string& serial) { return StateOf(serial); };
  }
  std::optional<CSeries> Series(const std::string& templ);
  void SaveSeries(const std::string& templ, const CSeries& series);
  std::optional<CUnitRecord> Burn(int64_t id);
  // The burn id names while it is running; nullopt with the refusal in answer otherwise.
  std::optional<CUnitRecord> RunningBurn(int64_t id, CUnitAnswer& answer);
  std::optional<CUnitRecord> BurnHolding(const std::string& serial);
  // The records that match where (with its parameters), oldest first.
  std::vector<CUnitRecord> Burns(const std::string& where, const std::vector<CSqlValue>& params);
  void Event(const std::string& who, const std::string& what);
  // Reads "serial number.txt" and its template; false with the refusal in answer.
  bool ReadFile(CFileView& view, CUnitAnswer& answer) const;
  // The rules at the end of a burn, for a burner that reports and for one found dead; a
  // reservation released while tagMayBeOut goes in doubt instead.
  SerialState EndBurn(const CUnitRecord& burn, BurnResult result, const CBurnEnd& end,
                      bool tagMayBeOut = false, std::optional<int64_t> endUtcMs = {});
  void MarkTagSent(int64_t burnId);
  void ResolveDeadBurners(const std::string& ownLocation, std::vector<std::string>& notes);
  // The station directory's identity in the records: its absolute path.
  const std::string& StationName() const { return m_station; }

  std::string m_dir;
  std::string m_serialPath;
  std::string m_station;
  CUnitStoreOptions m_options;
  std::string m_session;
  std::unique_ptr<ISqlConnection> m_sql;
  // One call at a time on the connection: the dialog and the worker both use the store, and
  // a transaction must not take in another thread's statements.
  std::recursive_mutex m_mutex;
};

// A new random burner-session identifier (32 hex digits).
std::string NewSessionId();
std::string MachineHostName();
int64_t SystemUtcMs();
// The station directory as the records name it: its absolute path.
std::string AbsoluteDir(const std::string& dir);
