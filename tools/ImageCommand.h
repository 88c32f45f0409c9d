#pragma once

#include "tools/Subcommand.h"

// lumicarve image: what a burn will write. "info" shows the image's configuration area;
// "insert-sn" writes the image as the burn holds it after the serial-number insertion.
extern const CSubcommand kImageCommand;
