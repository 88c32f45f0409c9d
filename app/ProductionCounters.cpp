/*
 * Turns the burn records into the PASS and FAIL counts and the short list of last units that the
 * dialog shows, and supplies the local-time helpers behind the day boundary and the clock text.
 */
#include "app/ProductionCounters.h"

#include <cstdio>
#include <ctime>

namespace {

void Count(CUnitCounts& counts, bool pass) {
  (pass ? counts.pass : counts.fail) += 1;
  counts.total += 1;
}

}  // namespace

CProductionCounters CountUnits(const std::vector<CUnitRecord>& records, int64_t imageChosenUtcMs,
                               int64_t todayStartUtcMs, size_t recentCount) {
  CProductionCounters counters;
  // Walks backwards because the records come oldest first: the recent list fills with the newest
  // units and stops at recentCount, while the counting goes on to the oldest record.
  for (auto r = records.rbegin(); r != records.rend(); ++r) {
    if (r->result == BurnResult::kRunning) continue;
    const bool pass = r->result == BurnResult::kPass;
    // The two spans are tested apart, so one burn can count in both.
    if (imageChosenUtcMs != 0 && r->startUtcMs >= imageChosenUtcMs)
      Count(counters.sinceImage, pass);
    if (r->startUtcMs >= todayStartUtcMs) Count(counters.today, pass);
    if (counters.recent.size() < recentCount)
      counters.recent.push_back({r->serial, pass ? "PASS" : "FAIL", LocalTimeText(r->endUtcMs)});
  }
  return counters;
}

int64_t LocalDayStartUtcMs(int64_t nowUtcMs) {
  const time_t now = time_t(nowUtcMs / 1000);
  struct tm local {};
  localtime_r(&now, &local);
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;  // the day may begin under another offset than it ends
  return int64_t(mktime(&local)) * 1000;
}

std::string LocalTimeText(int64_t utcMs) {
  const time_t at = time_t(utcMs / 1000);
  struct tm local {};
  localtime_r(&at, &local);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}
