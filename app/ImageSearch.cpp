/*
 * Collects the directory's matching regular files, sorts their names and returns the path of the
 * first.
 */
#include "app/ImageSearch.h"

#include <strings.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

std::string FindFirstImage(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error code passed in, a directory that cannot be opened yields no entries instead of
  // throwing.
  for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    // The length test also skips a file named just ".vxf".
    if (name.size() <= 4 || strcasecmp(name.c_str() + name.size() - 4, ".vxf") != 0) continue;
    if (!entry.is_regular_file(error)) continue;
    names.push_back(name);
  }
  if (names.empty()) return {};
  // The order a directory listing of that file system gives: case folded, then by byte.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const int folded = strcasecmp(a.c_str(), b.c_str());
    // Byte order settles names differing only in case: "A.vxf" precedes "a.vxf".
    return folded != 0 ? folded < 0 : a < b;
  });
  return (fs::path(directory) / names.front()).string();
}
