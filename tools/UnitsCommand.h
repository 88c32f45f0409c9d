#pragma once

#include "tools/Subcommand.h"

// lumicarve units [--station DIR] [--since TIME] [--format table|csv|json]
extern const CSubcommand kUnitsCommand;
