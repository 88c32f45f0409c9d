#pragma once

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

// The user a station runs as, beside root: files of other owners are made with these ids.
inline constexpr uid_t kStationUid = 12345;
inline constexpr gid_t kStationGid = 12345;
inline constexpr uid_t kOtherUid = 12346;
inline constexpr gid_t kOtherGid = 12346;

// Runs `what` in a child process as the station user and returns the text it gives; nullopt
// when the test does not run as root (only root can become another user) or the child failed.
inline std::optional<std::string> RunAsStationUser(const std::function<std::string()>& what) {
  if (::geteuid() != 0) return std::nullopt;
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kStationGid) != 0 || ::setuid(kStationUid) != 0)
      ::_exit(2);
    const std::string text = what();
    const bool written = ::write(fds[1], text.data(), text.size()) == ssize_t(text.size());
    ::_exit(written ? 0 : 3);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  ::close(fds[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return std::nullopt;
  return text;
}
