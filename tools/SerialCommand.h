#pragma once

#include "tools/Subcommand.h"

// lumicarve serial status | release SERIAL [--yes] | set-floor SERIAL [--yes], each with
// [--station DIR]
extern const CSubcommand kSerialCommand;
