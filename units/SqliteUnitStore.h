#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "units/UnitStore.h"

// The station's unit database: an SQLite file in the station directory, in WAL mode.
inline constexpr const char* kUnitDatabaseName = "units.db";

// Opens the station's unit database, making it (its files given to the station directory's
// owner) and bringing its schema up to date. nullptr with answer.error kDatabase, whose
// message names the file and what to do, when it cannot be opened, stays locked, is damaged
// or was made by a newer program. A process that forks opens its own after the fork.
std::unique_ptr<IUnitStore> OpenStationUnitStore(const std::string& stationDir, CUnitAnswer& answer,
                                                 CUnitStoreOptions options = {});
