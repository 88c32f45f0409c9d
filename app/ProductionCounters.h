#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "units/UnitRecord.h"

// The counts of ended burns over a span of time: PASS, FAIL (a burner that died counts as a
// FAIL) and both together.
struct CUnitCounts {
  int pass = 0;
  int fail = 0;
  int total = 0;
  bool operator==(const CUnitCounts&) const = default;
};

// One of the last units, as the dialog lists them.
struct CRecentUnit {
  std::string serial;  // "" for a storage kind that takes none
  std::string result;  // "PASS" or "FAIL"
  std::string time;    // station local time, "HH:MM:SS"
  bool operator==(const CRecentUnit&) const = default;
};

struct CProductionCounters {
  CUnitCounts sinceImage;
  CUnitCounts today;
  std::vector<CRecentUnit> recent;  // newest first
};

// The counters from the records (oldest first, as the unit database lists them): the burns
// that started at or after imageChosenUtcMs (none when it is 0), those that started at or
// after todayStartUtcMs, and the last `recentCount` that ended. Running burns do not count.
CProductionCounters CountUnits(const std::vector<CUnitRecord>& records, int64_t imageChosenUtcMs,
                               int64_t todayStartUtcMs, size_t recentCount = 5);

// Midnight of the station's local day that holds nowUtcMs, in UTC milliseconds.
int64_t LocalDayStartUtcMs(int64_t nowUtcMs);
// "HH:MM:SS" in the station's local time.
std::string LocalTimeText(int64_t utcMs);
