#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The catalogue's name tables: the texts an IC INI uses for its storage and its bus, and the
// codes they stand for. Lookups compare exactly, as the texts are written in the IC INIs.

// "FLASH" 0, "EEPROM8" 2, "EEPROM16" 3, "MTP" 4, "OTP" 6.
std::optional<int32_t> MemoryTypeCodeOf(std::string_view name);
// "USB" 0, "PCIE" 1, "MIPI" 2.
std::optional<int32_t> BusTypeCodeOf(std::string_view name);

// The reverse, for display; empty for a code without a name (1 and 5 are never spelled).
std::string_view MemoryTypeName(int32_t code);
std::string_view BusTypeName(int32_t code);
