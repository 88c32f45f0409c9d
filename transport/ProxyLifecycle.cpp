#include "transport/ProxyLifecycle.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/Trace.h"
#include "platform/Clock.h"

#ifndef LUMICARVE_BUILD_STAMP
#define LUMICARVE_BUILD_STAMP "lumicarve"
#endif

namespace {

constexpr const char* kFlagName = "VtxUpx.flag";
// Another instance may be removing the marker at this moment: its exclusive lock lasts only
// until it has unlinked the file, so a few short retries outlast it.
constexpr int kLockAttempts = 50;
constexpr uint32_t kLockRetryMs = 10;

bool SameFile(int fd, const std::string& path) {
  struct stat open {
  }, named{};
  return fstat(fd, &open) == 0 && lstat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

}  // namespace

std::string CProxyLifecycle::UserTempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

CProxyLifecycle::CProxyLifecycle(std::string tempDir)
    : m_flagPath(std::move(tempDir) + "/" + kFlagName) {}

CProxyLifecycle::~CProxyLifecycle() { Release(); }

int CProxyLifecycle::Start(int) {
  DebugTrace("-> VtxUpx lib built on %s\n", LUMICARVE_BUILD_STAMP);
  if (m_started) return 1;
  if (m_flagFd < 0) OpenFlag();
  m_started = true;
  return 1;
}

// The marker is opened without following links, owner-only, and kept only once it is locked
// and still the file of that name (a releasing instance may have unlinked it meanwhile).
void CProxyLifecycle::OpenFlag() {
  DebugTrace("Create/Open VtxUpx.flag path=%s\n", m_flagPath.c_str());
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    struct stat st {};
    const bool existed = lstat(m_flagPath.c_str(), &st) == 0;
    int fd = open(m_flagPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    int error = errno;
    // In a shared temporary directory only a plain file of our own is a marker.
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())) {
      close(fd);
      fd = -1;
      error = EPERM;
    }
    if (fd < 0) {
      DebugTrace(existed ? "Failed to open existing VtxUpx.flag file 0x%08X\n"
                         : "Failed to create VtxUpx.flag file 0x%08X\n",
                 static_cast<unsigned>(error));
      return;
    }
    if (flock(fd, LOCK_SH | LOCK_NB) == 0 && SameFile(fd, m_flagPath)) {
      m_flagFd = fd;
      return;
    }
    close(fd);
    GetClock().SleepMs(kLockRetryMs);
  }
  DebugTrace("Failed to open existing VtxUpx.flag file 0x%08X\n", static_cast<unsigned>(EBUSY));
}

int CProxyLifecycle::Release() {
  if (!m_started) return 1;
  m_started = false;
  if (m_flagFd < 0) return 1;
  DebugTrace("Close VtxUpx.flag path=%s\n", m_flagPath.c_str());
  // Only the last holder gets the exclusive lock; it removes the marker while holding it.
  if (flock(m_flagFd, LOCK_EX | LOCK_NB) == 0) {
    if (SameFile(m_flagFd, m_flagPath)) unlink(m_flagPath.c_str());
  } else if (errno != EWOULDBLOCK) {
    DebugTrace("Cannot tell if VtxUpx.flag exists %d\n", errno);
  }
  close(m_flagFd);
  m_flagFd = -1;
  return 1;
}

namespace {
CProxyLifecycle& ProcessProxy() {
  static CProxyLifecycle proxy;
  return proxy;
}
}  // namespace

int KvProxy_Startup(int debugLog) { return ProcessProxy().Start(debugLog); }

int KvProxy_Release() { return ProcessProxy().Release(); }
