#pragma once

#include <string>

// The directory of the running executable, where config.ini, "serial number.txt",
// "DebugLog.txt" and the image files live: with a trailing "/", and the second form without.
std::string ProgramDirectory();
std::string ProgramDirectoryNoSlash();

// Makes ProgramDirectory() answer dir (a trailing "/" is added when missing); an empty dir
// returns to the executable's directory.
void SetProgramDirectoryForTest(const std::string& dir);
