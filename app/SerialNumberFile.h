#pragma once

#include <optional>
#include <string>
#include <string_view>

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

  // Replaces line 2 by the following number through a new file renamed over the old one, so
  // that an interrupted or failed write never leaves a torn or half-advanced file behind.
  SerialAdvance AdvanceSerialNumber();

  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
  IMessageBox& m_messageBox;
};

// The serial number that follows current under the template, the counter zero-padded to the
// field's width and wrapping to 0 when it no longer fits; nullopt when the template has no
// field, starts with it, or has a field wider than 18 characters (beyond what the counter
// holds).
std::optional<std::string> NextSerialNumber(std::string_view templ, std::string_view current);
