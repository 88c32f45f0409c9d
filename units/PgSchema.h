#pragma once

#include "units/PgConnection.h"

// The line database's schema, in the first schema of the connection's search_path (one
// schema per line). Its version is in the table schema_version; each step takes it one
// version further, in one transaction with the new number.
inline constexpr int kLineSchemaVersion = 1;

// Brings the line's schema up to kLineSchemaVersion. Returns the version it had; throws
// CSqlError. A schema newer than this program is left alone: the caller refuses it.
int MigrateLineSchema(CPgConnection& pg);
