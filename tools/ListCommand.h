#pragma once

#include "tools/Subcommand.h"

// lumicarve list [--station DIR]: the attached cameras with their place and command paths.
extern const CSubcommand kListCommand;
