#pragma once

#include <memory>
#include <string>

#include "units/UnitStore.h"

// A line database: the unit database of every station of a production line, on a PostgreSQL
// server, given by the "Unit Database" setting (a libpq connection string without a
// password). It holds the line's template and range; each station's "serial number.txt"
// shows what the line offers next. nullptr with answer.error kDatabase (the server cannot
// be reached, refuses the station, or its schema is newer) or kRefused (the setting cannot
// be used), with a message that says what to do and never repeats a password.
std::unique_ptr<IUnitStore> OpenLineUnitStore(const std::string& stationDir,
                                              const std::string& setting, CUnitAnswer& answer,
                                              CUnitStoreOptions options = {});
