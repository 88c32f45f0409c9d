#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// An INI file held in memory: config.ini and the per-chip IC INI data. Sections, keys and
// values are 8-bit text kept exactly as read (no trimming); names compare ignoring case.
class CIniFile {
 public:
  explicit CIniFile(std::string path = {});
  virtual ~CIniFile() = default;

  void SetPath(std::string path);
  const std::string& GetPath() const { return m_path; }

  // True when at least one section was read. A file that does not exist reads as empty; one
  // that exists but cannot be read (a directory, a read error) leaves the object empty and
  // sets Failure().
  bool Load();
  bool LoadFromText(std::string_view text);  // the same parse over text in memory
  // The normalised form with "\r\n" line ends. The file is replaced only once the new content
  // is complete on disk, and keeps its owner, group and mode; false (and the file untouched,
  // Failure() saying why) when it cannot be replaced so.
  bool Save();
  void Clear();

  int FindSection(std::string_view section) const;
  int FindKey(int sectionIndex, std::string_view key) const;
  int AddSection(std::string_view section);

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view defaultValue) const;
  std::string ReadString(int sectionIndex, std::string_view key,
                         std::string_view defaultValue) const;
  int32_t ReadInt(std::string_view section, std::string_view key, int32_t defaultValue) const;
  int32_t ReadInt(int sectionIndex, std::string_view key, int32_t defaultValue) const;

  bool WriteString(std::string_view section, std::string_view key, std::string_view value,
                   bool create);
  bool WriteInt(std::string_view section, std::string_view key, int32_t value, bool create);

  void AddHeaderComment(std::string_view comment);
  bool AddSectionComment(std::string_view section, std::string_view comment);
  bool AddSectionComment(int sectionIndex, std::string_view comment);

  // The section names in order (the IC catalogue lists entries by them).
  const std::vector<std::string>& SectionNames() const { return m_sectionNames; }

  // False after a load that stopped at a line starting with a non-printable character:
  // such a file is not written back, so the operator's file stays as it was.
  bool LoadedCompletely() const { return m_loadedCompletely; }
  // The line (counting from 1) where such a load stopped, and the value of its first
  // character as a signed 8-bit number; 0 when the load went to the end.
  int StoppedAtLine() const { return m_stoppedAtLine; }
  int StoppedAtChar() const { return m_stoppedAtChar; }

  // Why the last Load could not read the file, or the last Save could not replace it; empty
  // after one that succeeded, and after a Load that found no file.
  const std::string& Failure() const { return m_failure; }

 private:
  struct Section {
    std::vector<std::string> keys;
    std::vector<std::string> values;
    std::vector<std::string> comments;
  };

  bool ParseLines(std::string_view text);

  std::string m_path;
  std::vector<Section> m_sections;
  std::vector<std::string> m_sectionNames;
  std::vector<std::string> m_headerComments;
  bool m_loadedCompletely = true;
  int m_stoppedAtLine = 0;
  int m_stoppedAtChar = 0;
  std::string m_failure;
};

// Converts like strtoul with automatic base (0x/0X hex, leading 0 octal, else decimal, a
// leading "-" negates), wrapped to 32 bits; text that is not a number gives 0.
int32_t IniStringToInt(std::string_view text);
