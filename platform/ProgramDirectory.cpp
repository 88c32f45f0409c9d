#include "platform/ProgramDirectory.h"

#include <unistd.h>

#include <mutex>

namespace {

std::mutex g_mutex;
std::string g_override;

std::string ExecutableDirectory() {
  std::string path(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || size_t(n) >= path.size()) return {};
  path.resize(size_t(n));
  return path.substr(0, path.rfind('/') + 1);
}

}  // namespace

std::string ProgramDirectory() {
  static const std::string s_executableDirectory = ExecutableDirectory();
  std::lock_guard lock(g_mutex);
  return g_override.empty() ? s_executableDirectory : g_override;
}

std::string ProgramDirectoryNoSlash() {
  std::string dir = ProgramDirectory();
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

void SetProgramDirectoryForTest(const std::string& dir) {
  std::lock_guard lock(g_mutex);
  g_override = dir;
  if (!g_override.empty() && g_override.back() != '/') g_override += '/';
}
