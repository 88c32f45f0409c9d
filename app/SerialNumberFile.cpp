#include "app/SerialNumberFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/MessageBox.h"
#include "base/Trace.h"
#include "platform/ProgramDirectory.h"

namespace {

constexpr const char* kCannotLoad = "Cannot Load serial number.txt";
constexpr const char* kCannotSave = "Cannot Save serial number.txt";
constexpr size_t kMaxCounterWidth = 18;  // 10^18 - 1 still fits the 64-bit counter

bool ReadWholeFile(const std::string& path, std::string& text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text.clear();
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, size_t(n));
  close(fd);
  return n == 0;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Writes text to a new file beside target and renames it over target: readers see the old
// file or the new one, never a mixture. The new file keeps the old one's permissions.
bool ReplaceFile(const std::string& target, const std::string& text, mode_t mode) {
  std::string temp = target + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  const std::string dir = target.substr(0, target.rfind('/') + 1);
  int dirFd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return true;
}

}  // namespace

CSerialNumberFile::CSerialNumberFile(IMessageBox& messageBox)
    : CSerialNumberFile(ProgramDirectory() + kSerialNumberFileName, messageBox) {}

CSerialNumberFile::CSerialNumberFile(std::string path, IMessageBox& messageBox)
    : m_path(std::move(path)), m_messageBox(messageBox) {}

std::optional<std::string> CSerialNumberFile::LoadSerialNumber() {
  CTraceScope trace("CSerialNumberFile::LoadSerialNumber");
  std::string text;
  if (!ReadWholeFile(m_path, text)) {
    m_messageBox.ShowMessage(kCannotLoad);
    return std::nullopt;
  }
  for (std::string& line : SplitLines(text)) {
    if (!line.empty() && line.find('*') == std::string::npos) return std::move(line);
  }
  TraceLine(trace, "no serial number in %s\n", m_path.c_str());
  return std::nullopt;
}

SerialAdvance CSerialNumberFile::AdvanceSerialNumber() {
  CTraceScope trace("CSerialNumberFile::AdvanceSerialNumber");
  // A link is followed, so that the file it names is the one advanced.
  std::string target = m_path;
  if (char* real = realpath(m_path.c_str(), nullptr)) {
    target = real;
    free(real);
  }
  std::string text;
  struct stat st {};
  // A read-only file (no owner write bit) keeps its number, as it always did.
  if (!ReadWholeFile(target, text) || stat(target.c_str(), &st) != 0 ||
      (st.st_mode & S_IWUSR) == 0 || access(target.c_str(), W_OK) != 0) {
    m_messageBox.ShowMessage(kCannotLoad);
    return SerialAdvance::kFailed;
  }
  std::vector<std::string> lines = SplitLines(text);
  lines.resize(std::max<size_t>(lines.size(), 2));
  std::optional<std::string> next = NextSerialNumber(lines[0], lines[1]);
  if (!next) {
    TraceLine(trace, "template \"%s\" is not advanced\n", lines[0].c_str());
    return SerialAdvance::kUnchanged;
  }
  lines[1] = *next;
  std::string content;
  for (const std::string& line : lines) content += line + "\r\n";
  if (!ReplaceFile(target, content, st.st_mode & 07777)) {
    TraceLine(trace, "cannot replace %s: %s\n", target.c_str(), strerror(errno));
    m_messageBox.ShowMessage(kCannotSave);
    return SerialAdvance::kFailed;
  }
  TraceLine(trace, "next serial number %s\n", next->c_str());
  return SerialAdvance::kAdvanced;
}

std::optional<std::string> NextSerialNumber(std::string_view templ, std::string_view current) {
  const size_t a = templ.find('*');
  if (a == std::string_view::npos || a == 0) return std::nullopt;
  const size_t b = templ.rfind('*');
  const size_t width = b - a + 1;
  if (width > kMaxCounterWidth) return std::nullopt;

  std::string_view field = current.substr(0, b + 1);
  if (field.size() > width) field.remove_prefix(field.size() - width);
  uint64_t n = 0;
  for (char c : field) {
    if (c < '0' || c > '9') break;
    n = n * 10 + uint64_t(c - '0');
  }
  uint64_t limit = 1;
  for (size_t i = 0; i < width; ++i) limit *= 10;
  const uint64_t counter = n + 1 >= limit ? 0 : n + 1;

  std::string digits = std::to_string(counter);
  std::string next(templ.substr(0, a));
  next.append(width - digits.size(), '0');
  next += digits;
  next += templ.substr(b + 1);
  return next;
}
