/*
 * Checks that the status table has a text for each code it lists and null for chosen codes outside
 * it, and that its codes strictly ascend.
 */
#include "base/StatusTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

TEST(StatusTable, LooksUpEveryCodeAndOnlyThose) {
  auto codes = AllStatusCodes();
  // With an empty table the order check and the loop below would pass without testing anything.
  ASSERT_FALSE(codes.empty());
  // The lookup is a binary search: the table must stay in strictly ascending order.
  EXPECT_TRUE(std::adjacent_find(codes.begin(), codes.end(),
                                 [](uint32_t a, uint32_t b) { return a >= b; }) == codes.end());
  for (uint32_t code : codes) EXPECT_NE(StatusText(code), nullptr) << code;

  // A null text marks a code the lookup must not find. The other texts must match exactly, odd
  // spelling included.
  struct Case {
    uint32_t code;
    const char* text;
  } cases[] = {
      {kNotSupport, "Not Support!"},
      {kREVIDDoesnotMatch, "REV ID Doesnot MaTCH!"},
      {kReadEERPOMFail, "Read EERPOM Fail!"},
      {kShowFWVer, "Show FW Ver."},
      {kDownloadOTPSucceed, "DownloadOTP Succeed."},
      {kStoppedByTheOperator, "Stopped by the operator"},
      {kListCannotFindCorrectOption, "Cann't find correct option"},
      {0, nullptr},
      {41499, nullptr},
      {41909, nullptr},
      {42042, nullptr},
  };
  for (const auto& c : cases) {
    const char* text = StatusText(c.code);
    if (!c.text) {
      EXPECT_EQ(text, nullptr) << c.code;
    } else {
      ASSERT_NE(text, nullptr) << c.code;
      EXPECT_STREQ(text, c.text);
    }
  }
}
