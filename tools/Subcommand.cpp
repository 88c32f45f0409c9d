/*
 * Prints a subcommand's usage error with a hint to its help, returning kExitUsage.
 */
#include "tools/Subcommand.h"

#include <cstdio>

int UsageError(const std::string& name, const std::string& message) {
  std::fprintf(stderr, "lumicarve %s: %s\nRun \"lumicarve help %s\" for its options.\n",
               name.c_str(), message.c_str(), name.c_str());
  return kExitUsage;
}
