/*
 * Keeps a serial number and its counting template in a small text file and works out the number
 * that follows. Nothing is cached: each operation reads the file anew, splits it into lines and
 * works on those. Advancing then computes the next number with NextSerialNumber, which touches no
 * file, and writes all lines back in one replacement. Only loading and advancing open message
 * boxes; the const queries stay silent.
 */
#include "app/SerialNumberFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "app/MessageBox.h"
#include "base/StationFile.h"
#include "base/Trace.h"
#include "platform/ProgramDirectory.h"

namespace {

constexpr const char* kCannotLoad = "Cannot Load serial number.txt";
constexpr const char* kCannotSave = "Cannot Save serial number.txt";
constexpr size_t kMaxCounterWidth = 18;  // 10^18 - 1 still fits the 64-bit counter

// False when the file is missing or cannot be read.
bool ReadWholeFile(const std::string& path, std::string& text) {
  // An empty result means no error but does not prove that there was a file, so found has to be
  // true as well.
  bool found = false;
  return ReadStationFile(path, text, &found).empty() && found;
}

// Blank lines inside the text are kept, so line positions hold, while a final line break adds no
// extra entry: "A\r\n\r\nB\r\n" gives "A", "" and "B".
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

// The first line that is not empty and holds no "*".
std::optional<std::string> FirstSerialNumber(const std::string& text) {
  for (std::string& line : SplitLines(text)) {
    // The "*" test passes over the template. In a file whose first line has no "*", that line
    // itself is the serial number.
    if (!line.empty() && line.find('*') == std::string::npos) return std::move(line);
  }
  return std::nullopt;
}

}  // namespace

// The two parts are joined without a separator, so the directory has to end with one.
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
  std::optional<std::string> serial = FirstSerialNumber(text);
  if (!serial) TraceLine(trace, "no serial number in %s\n", m_path.c_str());
  return serial;
}

std::optional<std::string> CSerialNumberFile::OfferedSerialNumber() const {
  std::string text;
  if (!ReadWholeFile(m_path, text)) return std::nullopt;
  return FirstSerialNumber(text);
}

// Lines 1 and 2 at least (a missing line reads as empty); false when the file cannot be read.
bool CSerialNumberFile::ReadLines(std::vector<std::string>& lines) const {
  std::string text;
  if (!ReadWholeFile(m_path, text)) return false;
  lines = SplitLines(text);
  // Callers index lines[0] and lines[1] unchecked; lines beyond the second are kept for the
  // rewrite.
  lines.resize(std::max<size_t>(lines.size(), 2));
  return true;
}

bool CSerialNumberFile::Advances() const {
  std::vector<std::string> lines;
  return ReadLines(lines) && NextSerialNumber(lines[0], lines[1]);
}

// A read-only file (no owner write bit) is the operator's sign that it is not to change,
// whoever runs the burner.
std::string CSerialNumberFile::ReadOnlyProblem() const {
  struct stat st {};
  // The mode bit is tested because root could write regardless of it. A failing stat reports no
  // problem here and leaves that to the replacement.
  if (stat(m_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0)
    return "it is read-only";
  return {};
}

std::string CSerialNumberFile::ReplaceProblem() const {
  std::string problem = ReadOnlyProblem();
  return problem.empty() ? StationFileReplaceProblem(m_path) : problem;
}

SerialAdvance CSerialNumberFile::AdvanceSerialNumber() {
  CTraceScope trace("CSerialNumberFile::AdvanceSerialNumber");
  std::vector<std::string> lines;
  if (!ReadLines(lines)) {
    m_messageBox.ShowMessage(kCannotLoad);
    return SerialAdvance::kFailed;
  }
  std::optional<std::string> next = NextSerialNumber(lines[0], lines[1]);
  if (!next) {
    TraceLine(trace, "template \"%s\" is not advanced\n", lines[0].c_str());
    return SerialAdvance::kUnchanged;
  }
  lines[1] = *next;
  std::string content;
  for (const std::string& line : lines) content += line + "\r\n";
  // Checked before replacing, because a rename over a file is not stopped by that file's own mode.
  std::string problem = ReadOnlyProblem();
  if (problem.empty()) problem = ReplaceStationFile(m_path, content);
  if (!problem.empty()) {
    TraceLine(trace, "cannot replace %s: %s\n", m_path.c_str(), problem.c_str());
    m_messageBox.ShowMessage(CannotSaveText(problem));
    return SerialAdvance::kFailed;
  }
  TraceLine(trace, "next serial number %s\n", next->c_str());
  return SerialAdvance::kAdvanced;
}

std::string CannotSaveText(const std::string& reason) {
  return std::string(kCannotSave) + ": " + reason;
}

// Example: template "AB***-X" and current "AB041-X" give a = 2, b = 4 and width 3; the field "041"
// reads as 41, and the result is "AB042-X".
std::optional<std::string> NextSerialNumber(std::string_view templ, std::string_view current) {
  const size_t a = templ.find('*');
  if (a == std::string_view::npos || a == 0) return std::nullopt;
  const size_t b = templ.rfind('*');
  const size_t width = b - a + 1;
  if (width > kMaxCounterWidth) return std::nullopt;

  // The field is found by position, ending where the last "*" stands; the prefix is not compared
  // with the template's. A shorter text is used from its end: "7" under "AB***" leads to "AB008",
  // and an empty one to "AB001".
  std::string_view field = current.substr(0, b + 1);
  if (field.size() > width) field.remove_prefix(field.size() - width);
  uint64_t n = 0;
  for (char c : field) {
    if (c < '0' || c > '9') break;
    n = n * 10 + uint64_t(c - '0');
  }
  uint64_t limit = 1;
  for (size_t i = 0; i < width; ++i) limit *= 10;
  // With width 3 the limit is 1000, so 999 wraps to "000". As counter stays below limit, digits is
  // never longer than width and the padding below cannot underflow.
  const uint64_t counter = n + 1 >= limit ? 0 : n + 1;

  std::string digits = std::to_string(counter);
  std::string next(templ.substr(0, a));
  next.append(width - digits.size(), '0');
  next += digits;
  next += templ.substr(b + 1);
  return next;
}
