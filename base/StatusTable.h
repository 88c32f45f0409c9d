#pragma once

#include <cstdint>
#include <vector>

#include "base/StatusCodes.h"

// The text the operator sees for a status code, exactly as the string table holds it;
// nullptr for a number the table does not have.
const char* StatusText(uint32_t code);

// Every code of the string table, in ascending order (for documents and tests that must
// agree with the table).
std::vector<uint32_t> AllStatusCodes();
