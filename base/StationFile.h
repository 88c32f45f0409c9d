#pragma once

#include <string>
#include <string_view>

// Reading and rewriting the station's files (config.ini, "serial number.txt").

// Reads the whole file; empty when it was read, or when it does not exist (text is then
// empty and found false); else why it cannot be read ("it is a directory", "Input/output
// error"). Anything but a regular file is refused before a read, so that nothing waits on a
// pipe with no writer.
std::string ReadStationFile(const std::string& path, std::string& text, bool* found = nullptr);

// A station file is rewritten through a new file written beside it and renamed over it:
// readers see the old content or the new one, never a mixture, and an interrupted write leaves
// the old file. The new file gets the old one's owner, group and mode, so that a run as root
// leaves the station user a file they can still use; where that cannot be done the file is not
// replaced at all. A symbolic link is followed: the file it names is replaced, the link stays.

// Why the file at path cannot be replaced so, in words an operator can act on; empty when it
// can. A trial file with the old owner, group and mode is made beside it and removed again.
// A file that does not exist yet can be created when its directory is writable.
std::string StationFileReplaceProblem(const std::string& path);

// Replaces the file at path by one holding text; empty on success, else why not (the old file
// is then as it was, and no new file is left behind).
std::string ReplaceStationFile(const std::string& path, std::string_view text);
