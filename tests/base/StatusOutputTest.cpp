/*
 * Checks how ReportStatus changes the shared error code and passes each report on to the
 * registered status target. The table test plays short report sequences from a chosen starting
 * code and compares the code left at the end. The second test registers a recording target and
 * also checks which code was readable when each report arrived. The code and the target outlive a
 * test, so each test puts back what it set.
 */
#include "base/StatusOutput.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace {

struct CRecordingTarget : IStatusTarget {
  void PostStatus(uint32_t message, uint64_t wParam, int64_t lParam) override {
    posted.emplace_back(message, wParam, lParam);
    // Read inside the callback: if ReportStatus stored the code only after posting, the previous
    // code would be recorded here.
    codeSeen.push_back(GetErrorCode());
  }
  std::vector<std::tuple<uint32_t, uint64_t, int64_t>> posted;
  std::vector<int32_t> codeSeen;
};

struct Report {
  uint32_t message;
  uint64_t wParam;
};

}  // namespace

TEST(ReportStatus, KeepsTheRunsErrorCode) {
  struct Case {
    const char* name;
    int32_t before;
    std::vector<Report> reports;
    int32_t expected;
  } cases[] = {
      {"progress then OTP download", 0, {{1043, 100}, {1046, 41931}}, 0},
      {"compare failure", 0, {{1044, 41709}}, 41709},
      {"update flash success leaves its code", 0, {{1046, 41753}}, 41753},
      {"read OTP success leaves its code", 0, {{1046, 41929}}, 41929},
      {"worker end keeps a failure", 0, {{1044, 41705}, {1042, 0}}, 41705},
      {"worker end keeps a code set directly", 41511, {{1042, 0}}, 41511},
      {"a later failure replaces", 0, {{1044, 41705}, {1044, 41512}}, 41512},
      {"progress after a failure replaces it", 0, {{1044, 41705}, {1043, 40}}, 40},
      {"detect none", 0, {{1048, 41511}}, 41511},
      {"detect found", 0, {{1048, 41906}}, 41906},
      {"flash read", 7, {{1046, 41751}}, 0},
      {"firmware update", 7, {{1046, 41755}}, 0},
      {"EEPROM read", 7, {{1046, 41851}}, 0},
      {"EEPROM download", 7, {{1046, 41854}}, 0},
      {"MTP read", 7, {{1046, 41910}}, 0},
      {"MTP download", 7, {{1046, 41913}}, 0},
      {"status text refresh", 7, {{1047, 0}}, 0},
  };
  for (const auto& c : cases) {
    // Starting from 7 tells a report that resets the code to 0 from one that leaves it alone;
    // starting from 0 could not.
    SetErrorCode(c.before);
    for (const auto& r : c.reports) ReportStatus(r.message, r.wParam, 0);
    EXPECT_EQ(GetErrorCode(), c.expected) << c.name;
  }
  SetErrorCode(0);
}

TEST(ReportStatus, PostsToTheDialogWithTheCodeAlreadyRecorded) {
  CRecordingTarget dialog;
  SetErrorCode(0);
  SetStatusTarget(&dialog);
  ReportStatus(1044, 41709, 0);
  ReportStatus(1043, 55, 9);
  ReportStatus(1042, 0, 0);
  SetStatusTarget(nullptr);
  ReportStatus(1046, 41753, 0);  // no dialog: only the code changes

  using Posted = std::tuple<uint32_t, uint64_t, int64_t>;
  EXPECT_EQ(dialog.posted, (std::vector<Posted>{{1044, 41709, 0}, {1043, 55, 9}, {1042, 0, 0}}));
  // 55 appears twice because the last report, 1042 with 0, leaves the code as it was.
  EXPECT_EQ(dialog.codeSeen, (std::vector<int32_t>{41709, 55, 55}));
  EXPECT_EQ(GetErrorCode(), 41753);
  SetErrorCode(0);
}
