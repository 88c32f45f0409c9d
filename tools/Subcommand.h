#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

// One subcommand of the lumicarve program. Each lives in a file of its own that defines its
// CSubcommand; tools/lumicarve.cpp lists them.
struct CSubcommand {
  const char* name;     // "image"
  const char* summary;  // one line for the usage text
  // Declares the subcommand's options and arguments on `sub`; returns what runs it once the
  // command line was read (its exit status).
  std::function<int()> (*define)(CLI::App& sub);
};

// Exit status of a command line that cannot be carried out as written.
inline constexpr int kExitUsage = 2;

// Writes "lumicarve <name>: <message>" and where the subcommand's help is to standard error
// and returns kExitUsage.
int UsageError(const std::string& name, const std::string& message);

// The width of the help texts, and of the option column in them.
inline constexpr size_t kHelpWidth = 80;
inline constexpr size_t kHelpOptionColumn = 26;
