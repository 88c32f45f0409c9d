// lumicarve <subcommand> ...: the station's command-line tools.

#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "tools/BurnCommand.h"
#include "tools/CatalogueCommand.h"
#include "tools/ImageCommand.h"
#include "tools/ListCommand.h"
#include "tools/SampleImageCommand.h"
#include "tools/Subcommand.h"

// A new subcommand: its file defines a CSubcommand, its header declares it, one row here.
static const CSubcommand* const kSubcommands[] = {
    &kBurnCommand,
    &kCatalogueCommand,
    &kImageCommand,
    &kListCommand,
    &kSampleImageCommand,
};

static void PrintUsage(FILE* out) {
  std::fprintf(out, "usage: lumicarve <subcommand> [arguments]\n\nsubcommands:\n");
  for (const CSubcommand* command : kSubcommands) {
    std::string line =
        std::string(command->name) + (*command->synopsis ? " " : "") + command->synopsis;
    std::fprintf(out, "  %-30s %s\n", line.c_str(), command->summary);
  }
  std::fprintf(out, "  %-30s %s\n", "help", "show this text");
}

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  const char* name = argv[1];
  if (!std::strcmp(name, "help") || !std::strcmp(name, "--help") || !std::strcmp(name, "-h")) {
    PrintUsage(stdout);
    return 0;
  }
  for (const CSubcommand* command : kSubcommands) {
    if (!std::strcmp(name, command->name)) return command->run(argc - 1, argv + 1);
  }
  std::fprintf(stderr, "lumicarve: unknown subcommand \"%s\"\n\n", name);
  PrintUsage(stderr);
  return kExitUsage;
}
