/*
 * Lets one burner at a time own a camera through a kernel lock on a file in the station directory.
 * Acquire and CameraLockHeld build the same path from the location, so holder and asker meet on
 * one file. Release leaves the file in place, so the lock on it, not its presence, tells that a
 * burn runs.
 */
#include "units/CameraLock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "units/StationFiles.h"

namespace {

// Zero start and length cover the whole file, and the zeroed l_pid is what Linux demands for the
// F_OFD_ commands.
struct flock WholeFile(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return lock;
}

std::string LockPath(const std::string& stationDir, const std::string& location) {
  return stationDir + "/" + CameraLockFileName(location);
}

}  // namespace

std::string CameraLockFileName(const std::string& location) {
  // 1-1.2 gives units-camera-1-1.2.lock and a/b gives units-camera-a%2Fb.lock. The % itself
  // becomes %25, so two locations never share a name.
  std::string name = "units-camera-";
  for (unsigned char c : location) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '-') {
      name += char(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof(hex), "%%%02X", c);
      name += hex;
    }
  }
  return name + ".lock";
}

bool CCameraLock::Acquire(const std::string& stationDir, const std::string& location,
                          std::string& error) {
  Release();
  if (location.empty()) {
    error = "the camera has no location, so its burn cannot be locked";
    return false;
  }
  const std::string path = LockPath(stationDir, location);
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0664);
  if (fd < 0) {
    error = "cannot open " + path + ": " + strerror(errno);
    return false;
  }
  if (const std::string problem = GiveToStationOwner(path); !problem.empty()) {
    close(fd);
    error = problem;
    return false;
  }
  struct flock lock = WholeFile(F_WRLCK);
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    // Saved first, as close may overwrite errno.
    const int e = errno;
    close(fd);
    error = e == EAGAIN || e == EACCES
                ? "the camera at " + location + " is being burned by another burner"
                : "cannot lock " + path + ": " + strerror(e);
    return false;
  }
  m_fd = fd;
  return true;
}

void CCameraLock::Release() {
  if (m_fd < 0) return;
  close(m_fd);  // closing the last descriptor of the description drops its lock
  m_fd = -1;
}

bool CameraLockHeld(const std::string& stationDir, const std::string& location) {
  const int fd = open(LockPath(stationDir, location).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;  // never made: nobody holds it
  struct flock lock = WholeFile(F_WRLCK);
  // F_OFD_GETLK takes no lock: it sets F_UNLCK when a write lock would fit. A failed query counts
  // as held.
  const bool held = fcntl(fd, F_OFD_GETLK, &lock) != 0 || lock.l_type != F_UNLCK;
  close(fd);
  return held;
}
