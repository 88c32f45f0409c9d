#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "units/UnitStore.h"

// What `lumicarve units migrate --to URL` did.
struct CMigrateReport : CUnitAnswer {
  int64_t records = 0;  // burns moved into the line database
  int64_t events = 0;   // the station's line engineer's operations and hand edits
  // Serials that appear in the station's history and the line's both: a unit of each may
  // carry one. The line keeps its own state for them; both histories are kept.
  std::vector<std::string> inBoth;
  std::string lineTemplate;  // the line's template afterwards
};

// Moves a station's own unit database (its SQLite file) into the line database: every record,
// serial in use, series and operation, in one transaction of each database, so that a
// failure leaves both as they were. The station's file is kept, and says where its history
// went. Refused while a burn is running on the station, for a station moved in before, and
// for a setting that cannot be used (a password in it).
//
// Serials: a serial in use in one history only keeps its state; one in use in both keeps the
// line's and is reported. The line's floor and mark of a template are the higher of the two.
// An empty line takes its template from the station's "serial number.txt".
CMigrateReport MigrateStationToLine(const std::string& stationDir, const std::string& lineSetting,
                                    CUnitStoreOptions options = {});
