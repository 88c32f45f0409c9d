#pragma once

#include <span>
#include <string_view>

// One built-in IC INI text as the program carries it: the number of its data item and the
// 8-bit text of the file it was made from (device/ini/).
struct CBuiltinIcIniText {
  int number;
  std::string_view text;
};

// All embedded texts (generated at build time).
std::span<const CBuiltinIcIniText> BuiltinIcIniTexts();

// The text of data item `number`; empty when the program carries no such item.
std::string_view BuiltinIcIniText(int number);

// The built-in entry table: display name and data-item number, in catalogue order. Row 0 is
// the default entry.
struct CBuiltinIcEntry {
  const char* displayName;
  int number;
};

std::span<const CBuiltinIcEntry> BuiltinIcEntries();
