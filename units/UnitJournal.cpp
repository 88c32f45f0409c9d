/*
 * Keeps burn events in one locked file per session and collects the files of burners that are
 * gone. Append makes the file at the first entry and then holds it open; the lock on it is what
 * tells other processes that its burner lives. Take gathers this burner's file and those it can
 * lock. Each file taken must then go to Drop or Keep, which close the descriptor opened for it and
 * so give up its lock.
 */
#include "units/UnitJournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "units/StationFiles.h"

namespace {

constexpr const char* kPrefix = "units-journal-";
constexpr const char* kSuffix = ".txt";

// The lock belongs to the open file, not to the process: a second open conflicts with it even in
// one process, and closing another descriptor of the file does not release it. A length of 0
// covers the file however far it grows. The call does not wait.
bool LockWhole(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// A name made, renamed or removed is sure to survive a crash only once its directory is synced.
bool SyncDirectory(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

// pread keeps its own offset, so m_fd is read from the start although Append has moved its
// position.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  off_t offset = 0;
  for (;;) {
    const ssize_t n = pread(fd, buffer, sizeof(buffer), offset);
    if (n <= 0) break;
    text.append(buffer, size_t(n));
    offset += n;
  }
  return text;
}

std::vector<std::string> JournalPaths(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> paths;
  DIR* d = opendir(dir.c_str());
  if (!d) return paths;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    // The suffix test also leaves out files still being made, whose names end in ".txt.new".
    if (name.rfind(prefix, 0) == 0 && name.size() > std::strlen(kSuffix) &&
        name.compare(name.size() - std::strlen(kSuffix), std::string::npos, kSuffix) == 0)
      paths.push_back(dir + "/" + name);
  }
  closedir(d);
  return paths;
}

}  // namespace

bool JournalHeld(const std::string& stationDir, const std::string& session) {
  for (const std::string& path : JournalPaths(stationDir, kPrefix + session + "-")) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // Only asks whether a write lock could be placed, and takes none: the kernel sets l_type to
    // F_UNLCK when nobody is in the way.
    const bool held = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    close(fd);
    if (held) return true;
  }
  return false;
}

// The order of the fields must match what ParseJournal reads. Flags are written as 1 or 0, so burn
// 7 sent at 1000 gives "tag-sent SESSION 7 1000".
std::string FormatJournalEntry(const CJournalEntry& e) {
  char line[256];
  if (e.kind == CJournalEntry::Kind::kTagSent)
    std::snprintf(line, sizeof(line), "tag-sent %s %" PRId64 " %" PRId64 "\n", e.session.c_str(),
                  e.burnId, e.utcMs);
  else
    std::snprintf(line, sizeof(line), "end %s %" PRId64 " %d %u %u %u %u %d %d %" PRId64 "\n",
                  e.session.c_str(), e.burnId, e.end.pass ? 1 : 0, e.end.statusCode,
                  unsigned(e.end.after.vid), unsigned(e.end.after.pid), unsigned(e.end.after.rev),
                  e.end.tagDidNotTake ? 1 : 0, e.tagSent ? 1 : 0, e.utcMs);
  return line;
}

std::vector<CJournalEntry> ParseJournal(const std::string& text) {
  std::vector<CJournalEntry> entries;
  size_t start = 0;
  // Only text up to a line end counts as a line, so a tail without one is never parsed.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::istringstream line(text.substr(start, end - start));
    std::string kind;
    CJournalEntry e;
    line >> kind >> e.session >> e.burnId;
    if (kind == "tag-sent") {
      e.kind = CJournalEntry::Kind::kTagSent;
      line >> e.utcMs;
    } else if (kind == "end") {
      e.kind = CJournalEntry::Kind::kEnd;
      int pass = 0, tagDidNotTake = 0, tagSent = 0;
      unsigned vid = 0, pid = 0, rev = 0;
      line >> pass >> e.end.statusCode >> vid >> pid >> rev >> tagDidNotTake >> tagSent >> e.utcMs;
      e.tagSent = tagSent == 1;
      e.end.pass = pass == 1;
      e.end.after = {uint16_t(vid), uint16_t(pid), uint16_t(rev)};
      e.end.tagDidNotTake = tagDidNotTake == 1;
    } else {
      continue;
    }
    std::string rest;
    // One word too many refuses a line just as one too few does. A session id has 32 characters,
    // as NewSessionId makes it, and burn ids start above 0.
    if (line.fail() || (line >> rest) || e.session.size() != 32 || e.burnId <= 0) continue;
    entries.push_back(e);
  }
  return entries;
}

CUnitJournal::~CUnitJournal() {
  if (m_fd >= 0) close(m_fd);
}

std::string CUnitJournal::Append(const CJournalEntry& entry) {
  if (m_fd < 0) {
    // Made under a name the other burners do not look at, locked, then moved into place: no
    // other burner ever takes this file for a dead burner's. Every file of the session gets a
    // name of its own, so that one sent and removed is never mistaken for a new one.
    const std::string name =
        m_dir + "/" + kPrefix + m_session + "-" + std::to_string(++m_files) + kSuffix;
    const std::string making = name + ".new";
    // O_EXCL refuses a leftover file of the same name instead of adding to it.
    const int fd = open(making.c_str(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot make " + making + ": " + strerror(errno);
    GiveToStationOwner(making);
    if (!LockWhole(fd) || rename(making.c_str(), name.c_str()) != 0) {
      // Read before close and unlink, which can change errno.
      const std::string why = strerror(errno);
      close(fd);
      unlink(making.c_str());
      return "cannot make " + name + ": " + why;
    }
    if (!SyncDirectory(m_dir)) {
      close(fd);
      return "cannot write the station directory " + m_dir + " to disk";
    }
    // Set only when every step worked; until then the next Append tries again under the next
    // number.
    m_fd = fd;
    m_path = name;
  }
  const std::string line = FormatJournalEntry(entry);
  if (write(m_fd, line.data(), line.size()) != ssize_t(line.size()) || fdatasync(m_fd) != 0)
    return "cannot write " + m_path + ": " + strerror(errno);
  return {};
}

std::vector<CJournalFile> CUnitJournal::Take() {
  std::vector<CJournalFile> files;
  for (const std::string& path : JournalPaths(m_dir, kPrefix)) {
    CJournalFile file;
    file.path = path;
    if (path == m_path) {
      // Opening and locking it again would fail against the lock m_fd holds, so -1 marks the file
      // as this burner's own for Drop and Keep.
      file.fd = -1;  // this burner's own: its lock is m_fd's
      file.entries = ParseJournal(ReadAll(m_fd));
    } else {
      file.fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (file.fd < 0) continue;
      // A live burner holds its file: it sends it itself before its next reservation.
      struct stat st {};
      // A link count of 0 means that another burner sent and removed the file between the open and
      // the lock; its entries must not be sent twice.
      if (!LockWhole(file.fd) || fstat(file.fd, &st) != 0 || st.st_nlink == 0) {
        close(file.fd);
        continue;
      }
      file.entries = ParseJournal(ReadAll(file.fd));
    }
    files.push_back(std::move(file));
  }
  return files;
}

void CUnitJournal::Drop(CJournalFile& file) {
  // The name goes before the lock does. The other way round, another burner could lock the file in
  // between and send it again.
  unlink(file.path.c_str());
  SyncDirectory(m_dir);
  if (file.fd >= 0) {
    close(file.fd);
  } else if (m_fd >= 0) {
    close(m_fd);
    m_fd = -1;
    m_path.clear();
  }
  file.fd = -1;
}

// Closing gives up the lock, so a later Take of any burner finds the file again. This burner's own
// file stays open and locked through m_fd.
void CUnitJournal::Keep(CJournalFile& file) {
  if (file.fd >= 0) close(file.fd);
  file.fd = -1;
}
