#pragma once

#include <string>

// Files the unit database makes or replaces in the station directory belong to the
// directory's owner, so that a run as root never leaves a file the station user cannot use.

// When this process runs as root, hands path (made by it) to the owner and group of the
// directory that holds it; otherwise does nothing. Empty, or why it could not be done.
std::string GiveToStationOwner(const std::string& path);

// Why path cannot be replaced by a new file with its owner, group and mode; empty when it can.
std::string ReplaceProblem(const std::string& path);

// Replaces path (a link is followed) by a new file with content, renamed over it, with the old
// file's owner, group and mode: readers see the old content or the new, never a mixture.
// Empty, or the reason it failed (the old file is then as it was).
std::string ReplaceKeepingOwner(const std::string& path, const std::string& content);
