#pragma once

#include <memory>
#include <string>

#include "units/UnitStore.h"

// The station directory of a subcommand: --station DIR, else the program's own (or the one
// LUMICARVE_STATION names). Empty, with the reason written to standard error as
// "lumicarve NAME: ...", when it cannot be used.
std::string ResolveStation(const std::string& name, const std::string& given);

// The unit database of the station (its units.db, or the line database its config.ini names
// in "Unit Database"); nullptr with its message written to standard error.
std::unique_ptr<IUnitStore> OpenUnitsOrSay(const std::string& name, const std::string& stationDir);

// The notes of an answer on standard error, each as "note: ...".
void PrintNotes(const CUnitAnswer& answer);
