// The allocation rules as pure functions: which serial a Start takes, what it passes over,
// where the floor goes, what a number written into the file by hand does.
#include <gtest/gtest.h>

#include <map>

#include "units/SerialAllocation.h"

namespace {

using Held = std::map<std::string, SerialState>;

// The lookup keeps a reference to held, so the map must outlive it. A serial missing from the map
// gives nullopt, which means free.
SerialLookup LookupIn(const Held& held) {
  return [&held](const std::string& serial) -> std::optional<SerialState> {
    auto it = held.find(serial);
    if (it == held.end()) return std::nullopt;
    return it->second;
  };
}

constexpr SerialState P = SerialState::kPassed;
constexpr SerialState D = SerialState::kInDoubt;
constexpr SerialState R = SerialState::kReserved;
constexpr SerialState T = SerialState::kTagSent;

struct CChoiceCase {
  const char* name;
  Held held;
  uint64_t floor;
  std::optional<uint64_t> taken;
  const char* skipped;
  uint64_t floorAfterUse;  // the floor moved over passed and in-doubt serials only
};

TEST(SerialAllocationTest, AStartTakesTheLowestFreeSerialAtOrAboveTheFloor) {
  // In "a released gap", 41 is passed and 42 is free, so 42 is taken and the floor stops there
  // although 43 is passed. In "being burned", 43 is taken but the floor stays at 41, since 41 and
  // 42 are not used up yet. In the full case the floor ends at 1000, one past what three digits
  // hold, and no serial is taken.
  const CChoiceCase cases[] = {
      {"nothing held", {}, 41, 41, "", 41},
      {"passed and in doubt",
       {{"LC-041", P}, {"LC-042", P}, {"LC-043", D}},
       41,
       44,
       "LC-041 to LC-042 (2) passed; LC-043 in doubt",
       44},
      {"being burned",
       {{"LC-041", R}, {"LC-042", T}},
       41,
       43,
       "LC-041 to LC-042 (2) being burned",
       41},
      {"a released gap stops the floor",
       {{"LC-041", P}, {"LC-043", P}},
       41,
       42,
       "LC-041 passed",
       42},
      {"held below the floor are not looked at", {{"LC-040", P}}, 41, 41, "", 41},
      {"the last number of the field", {{"LC-998", P}}, 998, 999, "LC-998 passed", 999},
      {"full: no wrap onto used numbers",
       {{"LC-998", P}, {"LC-999", D}},
       998,
       std::nullopt,
       "LC-998 passed; LC-999 in doubt",
       1000},
  };
  const CSerialTemplate templ = *CSerialTemplate::Parse("LC-***");
  for (const CChoiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CSerialChoice choice = ChooseSerial(templ, c.floor, LookupIn(c.held));
    EXPECT_EQ(choice.counter, c.taken);
    // Neighbouring serials with the same wording are joined into one range with its count;
    // reserved and tag-sent serials share the wording "being burned".
    EXPECT_EQ(SkippedText(choice.skipped), c.skipped);
    EXPECT_EQ(FloorOverUsed(templ, c.floor, LookupIn(c.held)), c.floorAfterUse);
  }
}

struct CFileCase {
  const char* name;
  uint64_t inFile;
  CFloorDecision decision;
};

TEST(SerialAllocationTest, ANumberSetByHandIsTakenAtOrAboveTheMarkAndRefusedBelowIt) {
  // mark 41 (the file when the database was made), floor 50, the file last written with 52.
  const CFileCase cases[] = {
      {"as written", 52, {50, false, false}},          {"forward", 60, {60, true, false}},
      {"back, above the mark", 45, {45, true, false}}, {"at the mark", 41, {41, true, false}},
      {"below the mark", 40, {50, true, true}},
  };
  for (const CFileCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Only a number other than the last written 52 counts as a hand edit. 45 is below the floor of
    // 50 but above the mark of 41, so the floor moves back to 45. 40 is below the mark, so the
    // floor stays at 50 and both flags are set.
    const CFloorDecision d = TakeFileNumber(41, 50, 52, c.inFile);
    EXPECT_EQ(d.floor, c.decision.floor);
    EXPECT_EQ(d.handEdit, c.decision.handEdit);
    EXPECT_EQ(d.belowMark, c.decision.belowMark);
  }
}

}  // namespace
