#pragma once

#include <string>

// The station's directory, where config.ini, "serial number.txt", "DebugLog.txt", the image
// files and external IC INI files live: with a trailing "/", and the second form without.
// It is the directory named by the environment variable LUMICARVE_STATION when that is set
// (an installed program's own directory is not writable), else the executable's directory.
std::string ProgramDirectory();
std::string ProgramDirectoryNoSlash();

inline constexpr const char* kStationVariable = "LUMICARVE_STATION";

// Why dir cannot serve as a station, in words an operator can act on; empty when it can.
// A station must be a directory that can be listed and read, and written (config.ini is
// saved at exit, "serial number.txt" advances after each burn) unless forWriting is false.
std::string StationDirectoryProblem(const std::string& dir, bool forWriting = true);
// The same for ProgramDirectory(), naming LUMICARVE_STATION when it chose the directory.
std::string ProgramDirectoryProblem(bool forWriting = true);

// Makes ProgramDirectory() answer dir (a trailing "/" is added when missing); an empty dir
// returns to the directory chosen as above.
void SetProgramDirectoryForTest(const std::string& dir);
