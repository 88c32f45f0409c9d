#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "units/UnitStore.h"

// How `lumicarve units` and `lumicarve serial status` show the record: pure functions.

enum class UnitsFormat { kTable, kCsv, kJson };

std::optional<UnitsFormat> UnitsFormatFromName(const std::string& name);

// --since TIME, in UTC: "2024-05-01", "2024-05-01T10:30", "2024-05-01T10:30:15" (a space for
// the T and a closing Z are taken too); nullopt when it is none of these.
std::optional<int64_t> ParseUtcTime(const std::string& text);

// "2024-05-01T10:30:15Z"; "" for 0.
std::string FormatUtcTime(int64_t utcMs);

std::string FormatUnits(const std::vector<CUnitRecord>& records, UnitsFormat format);

std::string FormatSerialStatus(const CSerialStatus& status);
