#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class IMessageBox;

// "serial number.txt": line 1 is the template (a prefix, the counter field from the first to
// the last "*", a suffix), line 2 the serial number the next burn uses. Texts are the bytes
// of the file; lines may end in "\n" or "\r\n" and are written with "\r\n".
inline constexpr const char* kSerialNumberFileName = "serial number.txt";

enum class SerialAdvance {
  kAdvanced,   // line 2 now holds the following number
  kUnchanged,  // the template does not advance (by design), the file is as it was
  kFailed,     // the file could not be read or replaced; a message box said so
};

class CSerialNumberFile {
 public:
  // The file in the program directory.
  explicit CSerialNumberFile(IMessageBox& messageBox);
  CSerialNumberFile(std::string path, IMessageBox& messageBox);

  // The first line that is not empty and holds no "*"; nullopt when there is none, or when
  // the file cannot be read ("Cannot Load serial number.txt").
  std::optional<std::string> LoadSerialNumber();
  // The same serial number without a box: nullopt when there is none or the file cannot be
  // read.
  std::optional<std::string> OfferedSerialNumber() const;

  // Replaces line 2 by the following number through a new file renamed over the old one, so
  // that an interrupted or failed write never leaves a torn or half-advanced file behind. The
  // new file keeps the old one's owner, group and mode; where it cannot, the file is left as
  // it was ("Cannot Save serial number.txt" with the reason). A link is followed, so that the
  // file it names is advanced.
  SerialAdvance AdvanceSerialNumber();

  // Whether an advance would rewrite the file: it can be read and its template advances.
  bool Advances() const;
  // Why the file cannot be replaced by an advanced one as it is now ("it is read-only", "its
  // owner and group 12345:12345 cannot be kept (...)"); empty when it can.
  std::string ReplaceProblem() const;

  const std::string& Path() const { return m_path; }

 private:
  bool ReadLines(std::vector<std::string>& lines) const;
  std::string ReadOnlyProblem() const;

  std::string m_path;
  IMessageBox& m_messageBox;
};

// "Cannot Save serial number.txt: " and the reason.
std::string CannotSaveText(const std::string& reason);

// The serial number that follows current under the template, the counter zero-padded to the
// field's width and wrapping to 0 when it no longer fits; nullopt when the template has no
// field, starts with it, or has a field wider than 18 characters (beyond what the counter
// holds).
std::optional<std::string> NextSerialNumber(std::string_view templ, std::string_view current);
