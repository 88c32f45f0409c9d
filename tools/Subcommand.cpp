#include "tools/Subcommand.h"

#include <cstdio>

int UsageError(const CSubcommand& command, const std::string& message) {
  std::fprintf(stderr, "lumicarve %s: %s\nusage: lumicarve %s%s%s\n", command.name, message.c_str(),
               command.name, *command.synopsis ? " " : "", command.synopsis);
  return kExitUsage;
}
