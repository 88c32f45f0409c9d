#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "units/SerialAllocation.h"
#include "units/UnitRecord.h"

enum class UnitError {
  kNone,
  kDatabase,     // cannot be opened, stayed locked too long, is damaged or newer
  kCameraBusy,   // another burner holds the camera's lock
  kSerialFile,   // "serial number.txt" cannot be read or replaced, or offers no serial
  kTemplate,     // the template has no counter field, or no prefix before it
  kCounterFull,  // no free number is left in the counter field: it would wrap onto used ones
  kBelowMark,    // the file was set by hand below the high-water mark
  kReburn,       // the camera presents a serial passed on this station; keepSerial not given
  kSerialBusy,   // the camera presents a serial that another burn holds right now
  kRefused,      // an operation that the rules do not allow (release of a serial not in doubt)
};

struct CUnitAnswer {
  UnitError error = UnitError::kNone;
  // The refusal in words an operator can act on: the file, the cause, what to do.
  std::string message;
  // Things the operator is told although nothing was refused.
  std::vector<std::string> notes;
  bool Ok() const { return error == UnitError::kNone; }
};

struct CBeginAnswer : CUnitAnswer {
  int64_t burnId = 0;
  // The serial number to burn; nullopt for a storage kind that takes none.
  std::optional<std::string> serial;
  // The serial came from the unit itself (in doubt, or kept on a re-burn), not from the floor.
  bool givenBack = false;
  std::vector<CSkippedSerials> skipped;
  // On kReburn: the record of the burn that passed the serial the camera presents.
  std::optional<CUnitRecord> passedBefore;
};

struct CEndAnswer : CUnitAnswer {
  SerialState serialState = SerialState::kNone;
};

// What the database holds of the serial the camera presents.
struct CPresentedSerial {
  // kNone: unknown here; kPassed: a re-burn; kInDoubt: the unit gets it again;
  // kReserved/kTagSent: another burn holds it now.
  SerialState state = SerialState::kNone;
  std::optional<CUnitRecord> burn;  // the burn that holds or passed it
};

struct CSerialStatus : CUnitAnswer {
  std::string templateText;
  std::string floor;      // the lowest serial a Start may take
  std::string mark;       // the high-water mark: below it only a line engineer sets the file
  std::string fileShows;  // what "serial number.txt" offers now
  std::string nextFree;   // what the next Start takes ("" when the field is full)
  std::vector<CUnitRecord> reservations;  // running burns that hold a serial
  std::vector<CUnitRecord> inDoubt;
};

struct CUnitStoreOptions {
  // How long a call waits, on the process clock, for another burner's transaction before it
  // gives up and says the database stays locked.
  uint32_t busyTimeoutMs = 10000;
  // The clock of that wait when not the process clock: another process holds a lock in real
  // time, also where the process clock is a simulated station's virtual one.
  IClock* waitClock = nullptr;
  // Wall-clock time of the records, in UTC milliseconds; the system clock when empty.
  std::function<int64_t()> utcNowMs;
  // The station's host name in the records; the machine's when empty.
  std::string host;

  // A line database only. A burner's lease: it says the burner is alive until leaseMs after
  // its last renewal, on the server's clock; it renews it every renewEveryMs from a thread of
  // its own (0: only at its calls, for tests that let a lease run out).
  uint32_t leaseMs = 120000;
  uint32_t renewEveryMs = 20000;
  // The monotonic milliseconds the lease is measured by on the station (a steady clock, as
  // the server's; the project's clock may be virtual); the steady clock when empty.
  std::function<uint64_t()> leaseClockMs;
};

// The unit database: one record per burn and the serial reservations. The SQLite file of the
// station implements it; a line database may later.
//
// A burn calls, holding its camera's lock (CCameraLock) from before Begin to after End:
//   Begin -> TagSent (right before the tag write is sent) -> End.
// A burn that ends before the tag write releases its serial; one that fails or dies after it
// leaves the serial in doubt. A burner that dies is found out by the next caller.
class IUnitStore {
 public:
  virtual ~IUnitStore() = default;

  // Records the burn and, for a storage kind that takes a serial, reserves it: the serial the
  // unit presents when that is in doubt (or passed and start.keepSerial), else the lowest free
  // one at or above the floor, all in one transaction.
  virtual CBeginAnswer Begin(const CBurnStart& start) = 0;
  // Counts the serial as used: it must be on disk before the tag write goes out.
  virtual CUnitAnswer TagSent(int64_t burnId) = 0;
  // PASS: passed. FAIL, stop or refusal: released before the tag write, in doubt after it.
  // A PASS whose record cannot be written comes back as an error: it must be shown as FAIL.
  virtual CEndAnswer End(int64_t burnId, const CBurnEnd& end) = 0;

  // The re-burn guard and the in-doubt rule, as the dialog asks before a Start.
  virtual CPresentedSerial Presented(const std::string& serial) = 0;

  // A line engineer's operations, recorded with who and when.
  // A serial in doubt may be issued again.
  virtual CUnitAnswer Release(const std::string& serial, const std::string& who) = 0;
  // Sets the floor (and the file) to serial, also below the high-water mark; serials in use
  // are still never issued again.
  virtual CUnitAnswer SetFloor(const std::string& serial, const std::string& who) = 0;
  // Puts a new template in force with first (laid out like it) as its floor: the station's
  // "serial number.txt" on a station database, the line's range on a line database. A
  // template used before keeps its serials in use and its mark.
  virtual CUnitAnswer SetRange(const std::string& templateText, const std::string& first,
                               const std::string& who) = 0;

  // The records that started at or after sinceUtcMs (all when nullopt), oldest first.
  virtual std::vector<CUnitRecord> Units(std::optional<int64_t> sinceUtcMs,
                                         CUnitAnswer& answer) = 0;
  virtual CSerialStatus SerialStatus() = 0;
};
