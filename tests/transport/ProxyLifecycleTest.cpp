// The USB path's in-use marker: there while any instance uses the path, gone after the last.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FakeUsbDevice.h"
#include "transport/ProxyLifecycle.h"

namespace {

namespace fs = std::filesystem;

// A directory of its own for each test, removed with all it holds. The tests declare it first, so
// it is destroyed after the proxies that work in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "lc-proxy-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable string.
    m_path = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(m_path); }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

TEST(ProxyLifecycle, MarkerLivesWhileTheUsbPathIsInUse) {
  TempDir dir;
  CTraceRecorder trace;
  CProxyLifecycle proxy(dir.path());
  const std::string flag = dir.path() + "/VtxUpx.flag";
  EXPECT_EQ(proxy.FlagPath(), flag);

  ASSERT_EQ(proxy.Start(0), 1);
  EXPECT_TRUE(fs::exists(flag));
  // Only the owner may read and write the marker; other users get no access.
  EXPECT_EQ(fs::status(flag).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Checks just the start of the line, because the build date after it varies.
  EXPECT_EQ(trace.lines.front().rfind("-> VtxUpx lib built on ", 0), 0u);
  EXPECT_TRUE(trace.Has("Create/Open VtxUpx.flag path=" + flag));

  EXPECT_EQ(proxy.Start(0), 1);  // already started: the marker is not opened again
  // One release undoes both starts, so repeated starts on one instance are not counted.
  EXPECT_EQ(proxy.Release(), 1);
  EXPECT_FALSE(fs::exists(flag));
  EXPECT_TRUE(trace.Has("Close VtxUpx.flag path=" + flag));
  EXPECT_EQ(proxy.Release(), 1);
}

TEST(ProxyLifecycle, OnlyTheLastInstanceRemovesTheMarker) {
  TempDir dir;
  const std::string flag = dir.path() + "/VtxUpx.flag";
  CProxyLifecycle first(dir.path());
  CProxyLifecycle second(dir.path());
  ASSERT_EQ(first.Start(0), 1);
  ASSERT_EQ(second.Start(0), 1);
  first.Release();
  EXPECT_TRUE(fs::exists(flag));
  second.Release();
  EXPECT_FALSE(fs::exists(flag));

  // A marker left behind by an instance that died is taken over and removed as usual.
  std::ofstream(flag).put('x');
  // The file written above exists, but no instance holds it. Its presence must not be mistaken for
  // a running user.
  CProxyLifecycle third(dir.path());
  ASSERT_EQ(third.Start(0), 1);
  third.Release();
  EXPECT_FALSE(fs::exists(flag));
}

TEST(ProxyLifecycle, LinkAtTheMarkerPathIsNotFollowed) {
  TempDir dir;
  CTraceRecorder trace;
  const std::string target = dir.path() + "/victim";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, dir.path() + "/VtxUpx.flag");
  CProxyLifecycle proxy(dir.path());
  EXPECT_EQ(proxy.Start(0), 1);  // the USB path works without its marker
  EXPECT_TRUE(trace.Has("Failed to open existing VtxUpx.flag file 0x00000028"));  // ELOOP
  proxy.Release();
  // The proxy never took the link as its marker, so the release must leave it in place. The target
  // keeping its text shows that it was neither truncated nor written.
  EXPECT_TRUE(fs::is_symlink(dir.path() + "/VtxUpx.flag"));
  std::string content;
  std::ifstream(target) >> content;
  EXPECT_EQ(content, "keep");
}

TEST(ProxyLifecycle, OnlyAPlainFileIsTakenAsTheMarker) {
  TempDir dir;
  CTraceRecorder trace;
  // Opening a FIFO can block until its other end is opened, so this also checks that Start returns
  // at all.
  ASSERT_EQ(mkfifo((dir.path() + "/VtxUpx.flag").c_str(), 0600), 0);
  CProxyLifecycle proxy(dir.path());
  EXPECT_EQ(proxy.Start(0), 1);
  EXPECT_TRUE(trace.Has("Failed to open existing VtxUpx.flag file 0x00000001"));  // EPERM
  proxy.Release();
  EXPECT_TRUE(fs::is_fifo(dir.path() + "/VtxUpx.flag"));
}

TEST(ProxyLifecycle, TemporaryDirectoryComesFromTheEnvironment) {
  const char* saved = std::getenv("TMPDIR");
  // Copied now, because setenv may invalidate the text that getenv returned. Later the old pointer
  // serves only to tell unset from set.
  const std::string restore = saved ? saved : "";
  setenv("TMPDIR", "/var/tmp/station", 1);
  // EXPECT rather than ASSERT lets the test run on after a failure, so the variable is put back
  // for the tests that follow.
  EXPECT_EQ(CProxyLifecycle::UserTempDir(), "/var/tmp/station");
  // An empty value counts as unset and gives /tmp.
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(CProxyLifecycle::UserTempDir(), "/tmp");
  if (saved) {
    setenv("TMPDIR", restore.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

}  // namespace
