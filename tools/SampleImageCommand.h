#pragma once

#include "tools/Subcommand.h"

// lumicarve sample-image --ic NAME [--storage KIND] --out FILE
extern const CSubcommand kSampleImageCommand;
