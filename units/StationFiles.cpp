/*
 * Keeps a file's owner, group and mode right when a process, perhaps root, makes or replaces it.
 * GiveToStationOwner corrects a file that already exists. ReplaceProblem only looks, while
 * ReplaceKeepingOwner does the work through a temporary file that is written in full and then
 * renamed. Both resolve links first, so they judge and replace the same target. An empty string
 * means success; otherwise the text is the reason, mostly built from errno.
 */
#include "units/StationFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// "a/b" gives "a" and "b" gives "."; "/b" needs its own case, because the part before its slash is
// empty.
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// When realpath fails, the path comes back unchanged and the caller's stat then reports why.
std::string Resolved(const std::string& path) {
  std::string target = path;
  if (char* real = realpath(path.c_str(), nullptr)) {
    target = real;
    free(real);
  }
  return target;
}

// The effective group is compared on its own, because getgroups need not list it.
bool InGroup(gid_t gid) {
  if (getegid() == gid) return true;
  const int n = getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  if (getgroups(n, groups.data()) < 0) return false;
  for (gid_t g : groups)
    if (g == gid) return true;
  return false;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    // An interrupted write is tried again; a short one goes on from done.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

std::string Errno(const std::string& what) { return what + ": " + strerror(errno); }

}  // namespace

std::string GiveToStationOwner(const std::string& path) {
  if (geteuid() != 0) return {};
  struct stat dir {};
  if (stat(DirectoryOf(path).c_str(), &dir) != 0) return Errno("cannot read the directory");
  struct stat st {};
  // lstat and lchown act on a link itself, not on the file it points to.
  if (lstat(path.c_str(), &st) != 0) return Errno("cannot read " + path);
  if (st.st_uid == dir.st_uid && st.st_gid == dir.st_gid) return {};
  if (lchown(path.c_str(), dir.st_uid, dir.st_gid) != 0)
    return Errno("cannot give " + path + " to the station directory's owner");
  return {};
}

std::string ReplaceProblem(const std::string& path) {
  const std::string target = Resolved(path);
  struct stat st {};
  if (stat(target.c_str(), &st) != 0) return Errno("cannot read it");
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  if (access(DirectoryOf(target).c_str(), W_OK | X_OK) != 0)
    return Errno("its directory cannot take a new file");
  if ((st.st_mode & S_IWUSR) == 0) return "it is read-only";
  if (geteuid() != 0) {
    if (st.st_uid != geteuid())
      return "it belongs to user " + std::to_string(st.st_uid) +
             ", and a new file written by this user could not keep that owner; run as its "
             "owner or as root";
    if (!InGroup(st.st_gid))
      return "its group " + std::to_string(st.st_gid) + " is not one of this user's groups";
  }
  return {};
}

std::string ReplaceKeepingOwner(const std::string& path, const std::string& content) {
  const std::string target = Resolved(path);
  struct stat st {};
  if (stat(target.c_str(), &st) != 0) return Errno("cannot read it");
  std::string temp = target + ".XXXXXX";
  // Made beside the target because rename cannot cross file systems.
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Errno("cannot make a new file beside it");
  std::string error;
  if (fchmod(fd, st.st_mode & 07777) != 0) error = Errno("cannot keep its mode");
  // uid_t(-1) leaves the owner as it is, since only root may change it.
  if (error.empty() && fchown(fd, geteuid() == 0 ? st.st_uid : uid_t(-1), st.st_gid) != 0)
    error = Errno("cannot keep its owner");
  if (error.empty() && !WriteAll(fd, content)) error = Errno("cannot write it");
  // The content must be on disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (error.empty() && fsync(fd) != 0) error = Errno("cannot write it to disk");
  if (close(fd) != 0 && error.empty()) error = Errno("cannot write it");
  if (error.empty() && rename(temp.c_str(), target.c_str()) != 0)
    error = Errno("cannot put the new file in its place");
  if (!error.empty()) {
    unlink(temp.c_str());
    return error;
  }
  // Syncing the directory makes the rename itself durable. A failure here is not reported: the new
  // file is already in place.
  const int dirFd = open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return {};
}
