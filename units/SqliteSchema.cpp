#include "units/SqliteSchema.h"

#include <string>

#include "units/Sqlite.h"

namespace {

// Step i takes the schema from version i to i + 1.
const char* const kSteps[kUnitSchemaVersion] = {
    // 0 -> 1: the first schema.
    // A serial series per template: the file's number when the series was first seen (the
    // high-water mark), the floor, and the number last written into the file.
    "CREATE TABLE series("
    "  template TEXT PRIMARY KEY,"
    "  mark INTEGER NOT NULL,"
    "  floor INTEGER NOT NULL,"
    "  shown INTEGER NOT NULL,"
    "  made_utc_ms INTEGER NOT NULL);"
    // One record per burn.
    "CREATE TABLE burns("
    "  id INTEGER PRIMARY KEY,"
    "  serial TEXT NOT NULL,"
    "  serial_state TEXT NOT NULL,"
    "  result TEXT NOT NULL,"
    "  status_code INTEGER NOT NULL DEFAULT 0,"
    "  location TEXT NOT NULL,"
    "  port TEXT NOT NULL,"
    "  vid_before INTEGER NOT NULL, pid_before INTEGER NOT NULL, rev_before INTEGER NOT NULL,"
    "  vid_after INTEGER NOT NULL DEFAULT 0, pid_after INTEGER NOT NULL DEFAULT 0,"
    "  rev_after INTEGER NOT NULL DEFAULT 0,"
    "  presented_serial TEXT NOT NULL,"
    "  controller TEXT NOT NULL,"
    "  storage_kind TEXT NOT NULL,"
    "  image_name TEXT NOT NULL,"
    "  image_sha256 TEXT NOT NULL,"
    "  start_utc_ms INTEGER NOT NULL,"
    "  end_utc_ms INTEGER NOT NULL DEFAULT 0,"
    "  host TEXT NOT NULL,"
    "  session TEXT NOT NULL,"
    "  burner_pid INTEGER NOT NULL,"
    "  program_version TEXT NOT NULL,"
    "  released_by TEXT NOT NULL DEFAULT '',"
    "  released_utc_ms INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX burns_by_start ON burns(start_utc_ms);"
    "CREATE INDEX burns_by_result ON burns(result);"
    // The serials in use: reserved, tag sent, passed or in doubt. A free serial has no row.
    // A serial that came back from its unit remembers its state and burn before, to return
    // to them when its burn ends before the tag write.
    "CREATE TABLE serials("
    "  serial TEXT PRIMARY KEY,"
    "  template TEXT NOT NULL,"
    "  state TEXT NOT NULL,"
    "  burn_id INTEGER NOT NULL REFERENCES burns(id),"
    "  state_before TEXT NOT NULL DEFAULT '',"
    "  burn_before INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX serials_by_burn ON serials(burn_id);"
    // A line engineer's operations and the hand edits taken: who, when, what.
    "CREATE TABLE events("
    "  id INTEGER PRIMARY KEY,"
    "  utc_ms INTEGER NOT NULL,"
    "  who TEXT NOT NULL,"
    "  what TEXT NOT NULL);",
    // 1 -> 2: the station directory that burned it, as a line database keeps it too.
    "ALTER TABLE burns ADD COLUMN station TEXT NOT NULL DEFAULT '';",
};

int UserVersion(sqlite3* db) {
  CStatement statement(db, "PRAGMA user_version");
  return statement.Step() ? int(statement.Int(0)) : 0;
}

}  // namespace

int MigrateUnitSchema(sqlite3* db) {
  // Read without the write lock first: an up-to-date file (every open but the first) then
  // needs no write at all.
  int found = UserVersion(db);
  if (found >= kUnitSchemaVersion) return found;
  CWriteTransaction transaction(db);
  found = UserVersion(db);  // another process may have migrated it meanwhile
  for (int version = found; version < kUnitSchemaVersion; ++version) {
    SqliteExec(db, kSteps[version]);
    SqliteExec(db, ("PRAGMA user_version = " + std::to_string(version + 1)).c_str());
  }
  transaction.Commit();
  return found;
}
