/*
 * Splits the serial number file into lines and composes its replacement text. ReadSerialFile fills
 * the lines that the other methods work on. WithSerial only returns the new content: putting it on
 * disk is left to the caller.
 */
#include "units/SerialFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

const std::string& CSerialFileContent::Template() const {
  static const std::string kNone;
  return lines.empty() ? kNone : lines[0];
}

std::optional<std::string> CSerialFileContent::Serial() const {
  for (const std::string& line : lines)
    if (!line.empty() && line.find('*') == std::string::npos) return line;
  return std::nullopt;
}

std::string CSerialFileContent::WithSerial(const std::string& serial) const {
  std::vector<std::string> out = lines;
  // An empty or one-line file grows to two lines, so that index 1 exists; longer files keep their
  // length.
  out.resize(std::max<size_t>(out.size(), 2));
  out[1] = serial;
  std::string content;
  for (const std::string& line : out) content += line + "\r\n";
  return content;
}

std::optional<CSerialFileContent> ReadSerialFile(const std::string& path, std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = strerror(errno);
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, size_t(n));
  // close may overwrite errno, so the value left by a failed read is kept first.
  const int readErrno = errno;
  close(fd);
  if (n != 0) {
    error = strerror(readErrno);
    return std::nullopt;
  }
  CSerialFileContent content;
  // A final line break adds no empty line: "A\r\nB\r\n" gives A and B, as does "A\r\nB".
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    content.lines.push_back(std::move(line));
    start = end + 1;
  }
  return content;
}
