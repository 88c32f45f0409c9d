#pragma once

#include "tools/Subcommand.h"

// lumicarve catalogue: the built-in IC types, one line each.
extern const CSubcommand kCatalogueCommand;
