#pragma once

#include <string>

// The first "*.vxf" of the directory in name order, the extension matched ignoring case as
// the station's Windows file system does; its full path, or empty when there is none.
std::string FindFirstImage(const std::string& directory);
