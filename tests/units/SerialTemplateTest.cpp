// The template of "serial number.txt" under the unit database reads its counter as the file's
// own advance does.
#include <gtest/gtest.h>

#include "app/SerialNumberFile.h"
#include "units/SerialTemplate.h"

namespace {

struct CCounterCase {
  const char* templ;
  const char* serial;
  uint64_t counter;
  const char* formattedNext;  // counter + 1 under the template
};

TEST(SerialTemplateTest, TheCounterIsReadAndWrittenByTheRulesOfTheSerialFile) {
  const CCounterCase cases[] = {
      {"CAM-*****-A", "CAM-00041-A", 41, "CAM-00042-A"},
      {"CAM-*x*-A", "CAM-007-A", 7, "CAM-008-A"},      // what stands between the "*" counts
      {"LC-*****", "LC-12", 0, "LC-00001"},            // short: the field's place holds "LC-12"
      {"LC-*****", "LC-0x041", 0, "LC-00001"},         // non-digits: the leading digits, none
      {"LC-*****", "LC-00041-EXTRA", 41, "LC-00042"},  // beyond the field is not read
      {"A*", "A9", 9, nullptr},                        // 10 no longer fits one digit
  };
  for (const CCounterCase& c : cases) {
    SCOPED_TRACE(std::string(c.templ) + " " + c.serial);
    const std::optional<CSerialTemplate> templ = CSerialTemplate::Parse(c.templ);
    ASSERT_TRUE(templ);
    EXPECT_EQ(templ->CounterOf(c.serial), c.counter);
    if (c.formattedNext) {
      EXPECT_EQ(templ->Format(c.counter + 1), c.formattedNext);
      // The serial file's own advance agrees.
      EXPECT_EQ(NextSerialNumber(c.templ, c.serial), c.formattedNext);
    } else {
      EXPECT_EQ(templ->Limit(), c.counter + 1);
    }
  }
}

TEST(SerialTemplateTest, ATemplateThatCannotCountIsRefusedWithItsCause) {
  const std::pair<const char*, const char*> cases[] = {
      {"CAM-00007-A", "no counter field"},
      {"", "no counter field"},
      {"*****-A", "needs a prefix"},
      {"X*******************", "wider than 18"},
  };
  for (const auto& [text, cause] : cases) {
    std::string why;
    EXPECT_FALSE(CSerialTemplate::Parse(text, &why));
    EXPECT_NE(why.find(cause), std::string::npos) << text << ": " << why;
    // The serial file never advances these either.
    EXPECT_FALSE(NextSerialNumber(text, "X"));
  }
  EXPECT_EQ(CSerialTemplate::Parse("X******************")->Limit(), 1000000000000000000u);
}

}  // namespace
