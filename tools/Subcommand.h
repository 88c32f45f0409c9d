#pragma once

#include <string>

// One subcommand of the lumicarve program. Each lives in a file of its own that defines its
// CSubcommand; tools/lumicarve.cpp lists them.
struct CSubcommand {
  const char* name;      // "image"
  const char* synopsis;  // its arguments for the usage text: "<file.vxf>"; "" for none
  const char* summary;   // one line for the usage text
  // argv[0] is the subcommand's name, so getopt works as in a program of its own; returns
  // the exit status.
  int (*run)(int argc, char** argv);
};

// Exit status of a command line that cannot be carried out as written.
inline constexpr int kExitUsage = 2;

// Writes "lumicarve <name>: <message>" and the subcommand's usage line to standard error and
// returns kExitUsage.
int UsageError(const CSubcommand& command, const std::string& message);
