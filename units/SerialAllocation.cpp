/*
 * Works out which serial a template offers next and how that is told to the operator. Whether a
 * serial is taken comes from the caller's lookup, and nothing is stored here, so a result holds
 * only as long as the caller keeps other writers out.
 */
#include "units/SerialAllocation.h"

namespace {

// A serial reserved and one whose tag write was sent are both being burned.
bool SameReason(SerialState a, SerialState b) {
  auto burning = [](SerialState s) {
    return s == SerialState::kReserved || s == SerialState::kTagSent;
  };
  return a == b || (burning(a) && burning(b));
}

}  // namespace

// With floor 5, serials 5 and 6 passed, 7 reserved and 8 unknown to the lookup, it gives counter 8
// and two skipped runs, 5 to 6 and 7. When no serial below the limit is free, counter is left
// unset here and skipped still tells why.
CSerialChoice ChooseSerial(const CSerialTemplate& templ, uint64_t floor,
                           const SerialLookup& lookup) {
  CSerialChoice choice;
  for (uint64_t counter = floor; counter < templ.Limit(); ++counter) {
    const std::string serial = templ.Format(counter);
    const std::optional<SerialState> state = lookup(serial);
    if (!state) {
      choice.counter = counter;
      return choice;
    }
    // The test for an empty list comes first: it guards back(), and a filled list means counter is
    // above floor, so counter - 1 cannot wrap. A joined run keeps its first state.
    if (!choice.skipped.empty() && SameReason(choice.skipped.back().state, *state) &&
        choice.skipped.back().last == templ.Format(counter - 1)) {
      choice.skipped.back().last = serial;
      ++choice.skipped.back().count;
    } else {
      choice.skipped.push_back({serial, serial, 1, *state});
    }
  }
  return choice;
}

uint64_t FloorOverUsed(const CSerialTemplate& templ, uint64_t floor, const SerialLookup& lookup) {
  while (floor < templ.Limit()) {
    const std::optional<SerialState> state = lookup(templ.Format(floor));
    // A free serial has no state and so differs from both, which ends the loop too. With 10
    // passed, 11 in doubt and 12 reserved, a floor of 10 becomes 12.
    if (state != SerialState::kPassed && state != SerialState::kInDoubt) break;
    ++floor;
  }
  return floor;
}

// With mark 100 and floor and shown 120, a file number of 120 changes nothing, 90 is below the
// mark and leaves the floor at 120, and 110 lowers it to 110. The mark itself is accepted.
CFloorDecision TakeFileNumber(uint64_t mark, uint64_t floor, uint64_t shown, uint64_t inFile) {
  if (inFile == shown) return {floor, false, false};
  if (inFile < mark) return {floor, true, true};
  return {inFile, true, false};
}

std::string SkippedText(const std::vector<CSkippedSerials>& skipped) {
  std::string text;
  for (const CSkippedSerials& run : skipped) {
    if (!text.empty()) text += "; ";
    text += run.first;
    if (run.count > 1) text += " to " + run.last + " (" + std::to_string(run.count) + ")";
    // Both burning states share one wording because ChooseSerial may have joined them in one run.
    switch (run.state) {
      case SerialState::kReserved:
      case SerialState::kTagSent:
        text += " being burned";
        break;
      default:
        text += std::string(" ") + SerialStateName(run.state);
        break;
    }
  }
  return text;
}
