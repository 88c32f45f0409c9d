#pragma once

#include <sqlite3.h>

// The unit database's schema carries its version in PRAGMA user_version; each step takes it
// one version further, in the same write transaction as the new version number.
inline constexpr int kUnitSchemaVersion = 2;

// Brings the database up to kUnitSchemaVersion. Returns the version the file had; throws
// CSqliteError on a failure. A file newer than this program is left alone: the caller
// refuses it.
int MigrateUnitSchema(sqlite3* db);
