/*
 * Converts serial states and burn results to text and back, with one table per enum serving both
 * directions so that the two cannot drift apart.
 */
#include "units/UnitRecord.h"

#include <array>
#include <utility>

namespace {

// The count must equal the rows: a spare row would hold a null name, which ValueOf would compare
// with a string.
constexpr std::array<std::pair<SerialState, const char*>, 6> kSerialStates{{
    {SerialState::kNone, "none"},
    {SerialState::kReserved, "reserved"},
    {SerialState::kTagSent, "tag sent"},
    {SerialState::kPassed, "passed"},
    {SerialState::kInDoubt, "in doubt"},
    {SerialState::kReleased, "released"},
}};

constexpr std::array<std::pair<BurnResult, const char*>, 4> kResults{{
    {BurnResult::kRunning, "running"},
    {BurnResult::kPass, "PASS"},
    {BurnResult::kFail, "FAIL"},
    {BurnResult::kDied, "died"},
}};

template <typename T, size_t N>
const char* NameOf(const std::array<std::pair<T, const char*>, N>& names, T value) {
  for (const auto& [v, name] : names)
    if (v == value) return name;
  // A value without a row, such as a newly added enumerator, gives "?", which ValueOf does not
  // turn back into a value.
  return "?";
}

template <typename T, size_t N>
std::optional<T> ValueOf(const std::array<std::pair<T, const char*>, N>& names,
                         const std::string& name) {
  for (const auto& [v, n] : names)
    if (name == n) return v;
  return std::nullopt;
}

}  // namespace

const char* SerialStateName(SerialState state) { return NameOf(kSerialStates, state); }
const char* BurnResultName(BurnResult result) { return NameOf(kResults, result); }
std::optional<SerialState> SerialStateFromName(const std::string& name) {
  return ValueOf(kSerialStates, name);
}
// The match is exact: "PASS" gives kPass, while "pass" gives nullopt.
std::optional<BurnResult> BurnResultFromName(const std::string& name) {
  return ValueOf(kResults, name);
}
