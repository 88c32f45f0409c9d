#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "units/SerialTemplate.h"
#include "units/UnitRecord.h"

// The allocation rules of the unit database, as pure functions over the template, the floor
// and what the database knows of each serial number.

// The state of a serial number the database holds (reserved, tag sent, passed or in doubt);
// nullopt for a free one.
using SerialLookup = std::function<std::optional<SerialState>(const std::string& serial)>;

// A run of serial numbers that a Start passed over, and why.
struct CSkippedSerials {
  std::string first;
  std::string last;
  uint64_t count = 0;
  SerialState state = SerialState::kPassed;
};

struct CSerialChoice {
  // The lowest free counter at or above the floor; nullopt when the field has none left
  // below its limit (the counter would wrap onto numbers already used).
  std::optional<uint64_t> counter;
  std::vector<CSkippedSerials> skipped;
};

CSerialChoice ChooseSerial(const CSerialTemplate& templ, uint64_t floor,
                           const SerialLookup& lookup);

// The floor moved over the serial numbers at it that are passed or in doubt, and no others.
uint64_t FloorOverUsed(const CSerialTemplate& templ, uint64_t floor, const SerialLookup& lookup);

// What a Start makes of the number "serial number.txt" shows, given the series' high-water
// mark (the file's number when the database was made), floor and the number last written
// into the file.
struct CFloorDecision {
  uint64_t floor = 0;
  // The file was changed by hand since the database wrote it.
  bool handEdit = false;
  // ... to a number below the mark: refused, never taken silently.
  bool belowMark = false;
};
CFloorDecision TakeFileNumber(uint64_t mark, uint64_t floor, uint64_t shown, uint64_t inFile);

// "LC-00041 to LC-00043 (3) passed; LC-00044 in doubt"
std::string SkippedText(const std::vector<CSkippedSerials>& skipped);
