#pragma once

#include <optional>
#include <string>
#include <vector>

// "serial number.txt" as the unit database reads and rewrites it: line 1 the template, the
// serial number on the first line that is not empty and holds no "*" (line 2 in a well-formed
// file), any further lines kept as they are.
inline constexpr const char* kSerialFileName = "serial number.txt";

struct CSerialFileContent {
  std::vector<std::string> lines;
  const std::string& Template() const;
  // The serial number the file offers, as a Start reads it; nullopt when there is none.
  std::optional<std::string> Serial() const;
  // The file with line 2 set to serial and lines ending in "\r\n".
  std::string WithSerial(const std::string& serial) const;
};

// The file's content, or nullopt with the reason in error.
std::optional<CSerialFileContent> ReadSerialFile(const std::string& path, std::string& error);
