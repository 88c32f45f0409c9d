/*
 * Prints the built-in IC types as a fixed-width table on standard output, one row per catalogue
 * entry, and the kCatalogueCommand entry makes this available as a subcommand without options of
 * its own.
 */
#include "tools/CatalogueCommand.h"

#include <cstdio>
#include <string>

#include "device/BuiltinIcIni.h"
#include "device/BuiltinIcTypes.h"

static int RunCatalogue() {
  std::printf("%-3s %-20s %-9s %-8s %-4s %-11s %-8s %-8s %-6s %s\n", "#", "Display name", "Ic Name",
              "Memory", "Bus", "Registers", "ChipInfo", "Config", "Size", "Tag");
  const int count = static_cast<int>(BuiltinIcEntries().size());
  for (int i = 0; i < count; ++i) {
    // The dereference relies on every index below the entry count having a type; BuiltinIcTypeInfo
    // answers an optional.
    CIcTypeInfo info = *BuiltinIcTypeInfo(i);
    std::string registers;
    for (const CIcRegisters& regs : info.registers) {
      // With one-byte registers the longest piece is a space, two hex digits, a slash, two more
      // digits and the terminating zero: 7 bytes. Wider register values would be cut short by
      // snprintf.
      char pair[8];
      std::snprintf(pair, sizeof pair, "%s%02X/%02X", registers.empty() ? "" : " ", regs.reg1,
                    regs.reg2);
      registers += pair;
    }
    char config[16], tag[16];
    std::snprintf(config, sizeof config, "0x%04X", static_cast<unsigned>(info.configAddress));
    std::snprintf(tag, sizeof tag, "0x%04X", static_cast<unsigned>(info.tagAddress));
    std::printf("%-3d %-20s %-9s %-8s %-4s %-11s %-8u %-8s %-6d %s\n", i, info.displayName.c_str(),
                info.icName.c_str(), info.memoryType.c_str(), info.busType.c_str(),
                registers.c_str(), static_cast<unsigned>(info.chipInfo), config, info.configSize,
                tag);
  }
  return 0;
}

static std::function<int()> DefineCatalogue(CLI::App&) { return RunCatalogue; }

const CSubcommand kCatalogueCommand = {"catalogue", "list the built-in IC types", &DefineCatalogue};
