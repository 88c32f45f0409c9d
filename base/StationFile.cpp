/*
 * Reads a station file whole, and replaces one by way of a new file beside it. A replacement
 * resolves links, has CNewFile::Make check the target and create the new file, then writes, syncs
 * and closes that file and renames it over the target. Until the rename the target keeps its
 * content. Results are texts: empty for success, else the reason.
 */
#include "base/StationFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::string Reason(const std::string& what, int error) {
  return what + " (" + std::strerror(error) + ")";
}

// Renaming over a symbolic link would replace the link and not the file it points to. A path that
// does not resolve, such as that of a file yet to be created, comes back as given.
std::string ResolveLink(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string resolved(real);
  std::free(real);
  return resolved;
}

// "config.ini" gives ".", "/config.ini" gives "/" and "/etc/a.ini" gives "/etc".
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A write may take only part of the text, so the loop goes on from there. A return of 0 sets no
// errno, so EIO is put in for the caller to report.
bool WriteAll(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

// The new file beside a file that is to be replaced, made with the old file's owner, group and
// mode; removed again unless it has taken the old file's place.
class CNewFile {
 public:
  CNewFile() = default;
  ~CNewFile() {
    if (m_fd >= 0) ::close(m_fd);
    if (!m_path.empty()) ::unlink(m_path.c_str());
  }
  CNewFile(const CNewFile&) = delete;
  CNewFile& operator=(const CNewFile&) = delete;

  // Empty when the new file is ready for the content; else why the target cannot be replaced.
  std::string Make(const std::string& target) {
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    // Only ENOENT proves there is no file; after another error there may be one whose owner and
    // mode would be lost.
    if (!exists && errno != ENOENT) return Reason("it cannot be examined", errno);
    if (exists && S_ISDIR(old.st_mode)) return "it is a directory";
    if (exists && !S_ISREG(old.st_mode)) return "it is not a regular file";
    // A rename needs rights on the directory only, so without this test a file the user may not
    // write would be replaced all the same.
    if (exists && ::access(target.c_str(), W_OK) != 0) return "this user may not write it";
    const std::string dir = DirectoryOf(target);
    if (::access(dir.c_str(), W_OK | X_OK) != 0)
      return "its directory \"" + dir + "\" is not writable by this user";

    // A name of this process's own; one left by a dead process of the same pid is passed by.
    static std::atomic<unsigned> s_sequence{0};
    for (int attempt = 0; m_fd < 0; ++attempt) {
      m_path = target + ".new" + std::to_string(::getpid()) + "-" +
               std::to_string(s_sequence.fetch_add(1));
      // O_EXCL fails on a name already taken, and the loop tries the next number; any other error
      // ends it at once.
      m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (m_fd < 0) {
        const int error = errno;
        // Keeps the destructor from removing a file that this object did not create.
        m_path.clear();
        if (error != EEXIST || attempt >= 100)
          return Reason("no new file can be made beside it", error);
      }
    }
    // With no old file to follow, the mode stays 0666 less the umask.
    if (!exists) return {};

    struct stat made {};
    if (::fstat(m_fd, &made) != 0) return Reason("the new file cannot be examined", errno);
    // The owner first: a change of owner clears the set-user and set-group bits.
    if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
        ::fchown(m_fd, old.st_uid, old.st_gid) != 0) {
      return Reason("its owner and group " + std::to_string(old.st_uid) + ":" +
                        std::to_string(old.st_gid) + " cannot be kept",
                    errno);
    }
    if (::fchmod(m_fd, old.st_mode & 07777) != 0) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", unsigned(old.st_mode & 07777));
      return Reason("its mode " + std::string(mode) + " cannot be kept", errno);
    }
    return {};
  }

  std::string WriteAndReplace(const std::string& target, std::string_view text) {
    // The content must be on disk before the rename, or a power cut could leave the target's name
    // on an incomplete file.
    if (!WriteAll(m_fd, text) || ::fsync(m_fd) != 0)
      return Reason("the new content cannot be written", errno);
    const int fd = m_fd;
    // Given up before the close, so that the destructor does not close the descriptor again if
    // this one fails.
    m_fd = -1;
    if (::close(fd) != 0) return Reason("the new content cannot be written", errno);
    if (::rename(m_path.c_str(), target.c_str()) != 0)
      return Reason("the new file cannot take its place", errno);
    m_path.clear();
    // Makes the rename itself durable; the new file is in place all the same.
    const int dirFd = ::open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
      ::fsync(dirFd);
      ::close(dirFd);
    }
    return {};
  }

 private:
  // Set while there is a new file for the destructor to remove; cleared once the rename has
  // succeeded.
  std::string m_path;
  int m_fd = -1;
};

}  // namespace

std::string ReadStationFile(const std::string& path, std::string& text, bool* found) {
  text.clear();
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the type check
  // could refuse it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (found) *found = fd >= 0 || errno != ENOENT;
  if (fd < 0) return errno == ENOENT ? std::string() : std::strerror(errno);
  std::string failure;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    failure = std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    failure = "it is a directory";
  } else if (!S_ISREG(st.st_mode)) {
    failure = "it is not a regular file";
  } else {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        text.append(buffer, size_t(n));
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        failure = std::strerror(errno);
        // A part read before the error must not pass for the whole file.
        text.clear();
        break;
      }
    }
  }
  ::close(fd);
  return failure;
}

// Goes through the same checks and creation as a real replacement, then lets the destructor remove
// the trial file. The target is not changed.
std::string StationFileReplaceProblem(const std::string& path) {
  CNewFile trial;
  return trial.Make(ResolveLink(path));
}

std::string ReplaceStationFile(const std::string& path, std::string_view text) {
  const std::string target = ResolveLink(path);
  CNewFile file;
  if (std::string problem = file.Make(target); !problem.empty()) return problem;
  return file.WriteAndReplace(target, text);
}
