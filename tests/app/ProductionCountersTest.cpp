// The dialog's production counters from the unit records: since the image was chosen and for
// the station's local day.
#include "app/ProductionCounters.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

namespace {

// The station's time zone for one test.
class CTimeZone {
 public:
  explicit CTimeZone(const char* zone) {
    if (const char* old = getenv("TZ")) m_old = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~CTimeZone() {
    if (m_old.empty())
      unsetenv("TZ");
    else
      setenv("TZ", m_old.c_str(), 1);
    tzset();
  }

 private:
  std::string m_old;
};

constexpr int64_t kHour = 3600 * 1000;
constexpr int64_t kMay1 = 1714521600000;  // 2024-05-01T00:00:00Z

CUnitRecord Burn(const char* serial, BurnResult result, int64_t startUtcMs) {
  CUnitRecord r;
  r.serial = serial;
  r.result = result;
  r.startUtcMs = startUtcMs;
  r.endUtcMs = result == BurnResult::kRunning ? 0 : startUtcMs + 30000;
  return r;
}

TEST(ProductionCountersTest, TheLocalDayBeginsAtTheStationsMidnight) {
  {
    CTimeZone utc("UTC0");
    EXPECT_EQ(LocalDayStartUtcMs(kMay1 + 10 * kHour), kMay1);
    EXPECT_EQ(LocalTimeText(kMay1 + 10 * kHour + 61000), "10:01:01");
  }
  // Two hours east of UTC, 23:00 UTC is already the next local day.
  CTimeZone east("XXX-2");
  EXPECT_EQ(LocalDayStartUtcMs(kMay1 + 23 * kHour), kMay1 + 22 * kHour);
  EXPECT_EQ(LocalDayStartUtcMs(kMay1 + 21 * kHour), kMay1 - 2 * kHour);
  EXPECT_EQ(LocalTimeText(kMay1 + 23 * kHour), "01:00:00");
}

TEST(ProductionCountersTest, CountsEndedBurnsSinceTheImageAndTodayAndListsTheLastUnits) {
  CTimeZone utc("UTC0");
  const std::vector<CUnitRecord> records = {
      Burn("LC-00039", BurnResult::kPass, kMay1 - 2 * kHour),  // yesterday
      Burn("LC-00040", BurnResult::kFail, kMay1 + 8 * kHour),
      Burn("LC-00041", BurnResult::kPass, kMay1 + 9 * kHour),  // the image chosen before it
      Burn("LC-00042", BurnResult::kDied, kMay1 + 10 * kHour),
      Burn("", BurnResult::kPass, kMay1 + 11 * kHour),  // an OTP: no serial
      Burn("LC-00043", BurnResult::kRunning, kMay1 + 12 * kHour),
  };
  const CProductionCounters counters = CountUnits(records, kMay1 + 9 * kHour, kMay1, 3);
  EXPECT_EQ(counters.sinceImage, (CUnitCounts{2, 1, 3}));
  EXPECT_EQ(counters.today, (CUnitCounts{2, 2, 4}));
  EXPECT_EQ(counters.recent, (std::vector<CRecentUnit>{{"", "PASS", "11:00:30"},
                                                       {"LC-00042", "FAIL", "10:00:30"},
                                                       {"LC-00041", "PASS", "09:00:30"}}));
  // No image chosen yet: nothing counts since it.
  EXPECT_EQ(CountUnits(records, 0, kMay1).sinceImage, CUnitCounts{});
}

}  // namespace
