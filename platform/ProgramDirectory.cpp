/*
 * Decides which directory holds the station's files and explains in words why a directory cannot
 * serve. An override set through SetProgramDirectoryForTest wins, then the environment variable,
 * then the executable's own directory. The problem texts repeat that choice to tell the operator
 * whether the variable picked the directory. g_mutex guards only the override.
 */
#include "platform/ProgramDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_mutex;
std::string g_override;

std::string ExecutableDirectory() {
  std::string path(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  // readlink cuts a long target off without reporting an error, so a completely filled buffer
  // counts as a failure too.
  if (n <= 0 || size_t(n) >= path.size()) return {};
  path.resize(size_t(n));
  // Keeps the slash: "/opt/app/bin" gives "/opt/app/".
  return path.substr(0, path.rfind('/') + 1);
}

std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

// The station the environment names, made absolute so that a later change of the working
// directory cannot move it; empty when the variable is unset or empty.
std::string StationFromEnvironment() {
  const char* value = std::getenv(kStationVariable);
  if (!value || !*value) return {};
  std::string dir = value;
  if (dir[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) dir = std::string(cwd) + "/" + dir;
  }
  return WithSlash(dir);
}

}  // namespace

std::string ProgramDirectory() {
  static const std::string s_executableDirectory = ExecutableDirectory();
  {
    std::lock_guard lock(g_mutex);
    if (!g_override.empty()) return g_override;
  }
  std::string station = StationFromEnvironment();
  return station.empty() ? s_executableDirectory : station;
}

std::string ProgramDirectoryNoSlash() {
  std::string dir = ProgramDirectory();
  // The size check keeps the root directory "/" from becoming an empty string.
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string StationDirectoryProblem(const std::string& dir, bool forWriting) {
  std::string path = dir;
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::string quoted = "\"" + path + "\"";
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) {
    // An empty path never reaches stat, so errno would hold a leftover value; ENOENT stands in for
    // it.
    const int err = path.empty() ? ENOENT : errno;
    return "the station directory " + quoted + " cannot be used: " + std::strerror(err);
  }
  if (!S_ISDIR(st.st_mode)) return "the station directory " + quoted + " is not a directory";
  if (access(path.c_str(), R_OK | X_OK) != 0)
    return "the station directory " + quoted +
           " cannot be read: give this user read and search permission on it";
  if (forWriting && access(path.c_str(), W_OK) != 0)
    return "the station directory " + quoted +
           " is not writable: config.ini and \"serial number.txt\" could not be saved there; "
           "use a station directory of this user's own";
  return {};
}

std::string ProgramDirectoryProblem(bool forWriting) {
  std::string problem = StationDirectoryProblem(ProgramDirectory(), forWriting);
  if (problem.empty()) return problem;
  bool fromEnvironment = false;
  {
    // g_mutex is not recursive and ProgramDirectory() locks it as well, so that call has to stay
    // outside this block; StationFromEnvironment() takes no lock.
    std::lock_guard lock(g_mutex);
    fromEnvironment = g_override.empty() && !StationFromEnvironment().empty();
  }
  if (fromEnvironment) return problem + " (named by " + kStationVariable + ")";
  return problem + " (set " + kStationVariable + " to the station directory)";
}

void SetProgramDirectoryForTest(const std::string& dir) {
  std::lock_guard lock(g_mutex);
  g_override = WithSlash(dir);
}
