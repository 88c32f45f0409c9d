/*
 * Translates between INI texts and numeric codes by scanning two small constant tables, with one
 * pair of templates serving both. The returned names view string literals, so they stay valid for
 * the whole run.
 */
#include "device/IcTypeNames.h"

struct CNamedCode {
  std::string_view name;
  int32_t code;
};

static constexpr CNamedCode kMemoryTypes[] = {
    {"FLASH", 0}, {"EEPROM8", 2}, {"EEPROM16", 3}, {"MTP", 4}, {"OTP", 6},
};

static constexpr CNamedCode kBusTypes[] = {
    {"USB", 0},
    {"PCIE", 1},
    {"MIPI", 2},
};

template <size_t N>
static std::optional<int32_t> CodeOf(const CNamedCode (&table)[N], std::string_view name) {
  for (const CNamedCode& row : table) {
    if (row.name == name) return row.code;
  }
  // An empty optional is needed for an unknown name, because 0 is a real code, that of FLASH and
  // USB.
  return std::nullopt;
}

template <size_t N>
static std::string_view NameOf(const CNamedCode (&table)[N], int32_t code) {
  for (const CNamedCode& row : table) {
    if (row.code == code) return row.name;
  }
  return {};
}

std::optional<int32_t> MemoryTypeCodeOf(std::string_view name) {
  return CodeOf(kMemoryTypes, name);
}
std::optional<int32_t> BusTypeCodeOf(std::string_view name) { return CodeOf(kBusTypes, name); }
std::string_view MemoryTypeName(int32_t code) { return NameOf(kMemoryTypes, code); }
std::string_view BusTypeName(int32_t code) { return NameOf(kBusTypes, code); }
