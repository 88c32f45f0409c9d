#pragma once

#include <memory>
#include <string>

#include "units/UnitStore.h"

// The unit database that the "Unit Database" setting (section "Lumicarve Config") names:
//   empty                       the station's own SQLite file in stationDir
//   postgresql://... (postgres://...)  the line database, a libpq connection string without
//                               a password (the password comes from PGPASSWORD, PGPASSFILE or
//                               ~/.pgpass)
// Anything else, and a connection string with a password, is refused (kRefused) with a
// message that never repeats it. nullptr with the refusal or failure in answer.
std::unique_ptr<IUnitStore> OpenUnitStore(const std::string& stationDir,
                                          const std::string& unitDatabaseSetting,
                                          CUnitAnswer& answer, CUnitStoreOptions options = {});

// The setting as it may be shown or logged: a line database's connection string (a password
// in it written as ***), or "the station's unit database".
std::string UnitDatabaseName(const std::string& unitDatabaseSetting);
