#pragma once

#include <string>

// The USB path's start-up and release. The kernel's usbfs carries every request, so nothing
// is installed; what remains is the in-use marker "VtxUpx.flag" in the user's temporary
// directory, which exists exactly while at least one instance of the tool uses the USB path:
// each instance holds it open with a shared lock, and the last one to release removes it.
class CProxyLifecycle {
 public:
  explicit CProxyLifecycle(std::string tempDir = UserTempDir());
  ~CProxyLifecycle();
  CProxyLifecycle(const CProxyLifecycle&) = delete;
  CProxyLifecycle& operator=(const CProxyLifecycle&) = delete;

  // 1 when the USB path is ready (at once when it already was). The debug-log flag has no
  // effect here. A marker that cannot be made is traced and does not stop the USB path.
  int Start(int debugLog);
  // 1. Removes the marker when no other instance holds it.
  int Release();

  bool IsStarted() const { return m_started; }
  const std::string& FlagPath() const { return m_flagPath; }

  // $TMPDIR when set and not empty, else /tmp.
  static std::string UserTempDir();

 private:
  void OpenFlag();

  std::string m_flagPath;
  int m_flagFd = -1;
  bool m_started = false;
};

// The process's USB path, started at start-up (transport path 0) and released at exit.
int KvProxy_Startup(int debugLog);
int KvProxy_Release();
