/*
 * Parses, queries and writes INI text kept in parallel lists: m_sectionNames[i] names
 * m_sections[i], and keys[k] belongs to values[k]. Load reads the file and passes its text to
 * ParseLines, which fills the lists through the same AddSection and WriteString that callers use.
 * Lookups by name find an index first and go on to the versions that take one, where -1 leads to
 * the default. Save builds the text anew from the lists, so the layout of the file that was read
 * is not kept.
 */
#include "base/IniFile.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <string>

#include "base/StationFile.h"

namespace {

// The casts are needed because tolower is undefined for negative values other than EOF, which
// bytes above 0x7F can be as plain char.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The 99 lies above every base used here, so the test against the base ends the number at a
// character that is no digit. Letters after f give 16 to 35 and end it too.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

}  // namespace

// Reading ends at the first character that is not a digit of the base: "0x1F" gives 31, "010"
// gives 8 and "12 mm" gives 12.
int32_t IniStringToInt(std::string_view text) {
  // The configuration files come from 32-bit stations, where an unsigned long has 32 bits:
  // a magnitude beyond them reads as 0xFFFFFFFF, as it does there.
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && text[i] == '0') {
    // The prefix counts only when a hex digit follows it. "0xg" is therefore read as octal: the 0
    // is taken, the x ends the number, and the result is 0.
    if (i + 2 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        DigitValue(text[i + 2]) < 16) {
      base = 16;
      i += 2;
    } else {
      base = 8;
    }
  }
  uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size(); ++i) {
    int digit = DigitValue(text[i]);
    if (digit >= base) break;
    value = value * base + digit;
    // Clamping at each step also keeps the 64-bit value from wrapping, however many digits follow.
    if (value > UINT32_MAX) overflow = true, value = UINT32_MAX;
  }
  uint32_t result = overflow ? UINT32_MAX : static_cast<uint32_t>(value);
  // "-1" wraps to 0xFFFFFFFF, which is -1 again once signed. A magnitude that overflowed ignores
  // its sign and gives -1 as well.
  if (negative && !overflow) result = 0u - result;
  return static_cast<int32_t>(result);
}

CIniFile::CIniFile(std::string path) : m_path(std::move(path)) {}

void CIniFile::SetPath(std::string path) { m_path = std::move(path); }

// Adds to what the object already holds, as LoadFromText does; for a fresh read, use a new object
// as LoadConfigIni does, or call Clear first.
bool CIniFile::Load() {
  std::string text;
  bool found = false;
  m_failure = ReadStationFile(m_path, text, &found);
  if (!m_failure.empty()) {
    // Nothing of it was read: saving the empty object would lose it.
    m_loadedCompletely = false;
    return false;
  }
  // An editor's byte-order mark (Windows Notepad writes one) is not part of the first line.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  // A missing file returns false with an empty Failure(), which is how a caller tells it from one
  // that could not be read.
  return found && ParseLines(text);
}

bool CIniFile::LoadFromText(std::string_view text) { return ParseLines(text); }

bool CIniFile::ParseLines(std::string_view text) {
  m_loadedCompletely = true;
  m_stoppedAtLine = 0;
  m_stoppedAtChar = 0;
  std::string currentSection;
  size_t start = 0;
  int number = 0;
  while (start < text.size()) {
    ++number;
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;

    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;

    unsigned char first = static_cast<unsigned char>(line[0]);
    // A tab or a non-ASCII byte in the first column ends the load; 0xE9, for example, is reported
    // as -23. The lines before it stay in the object.
    if (first < 0x20 || first > 0x7E) {
      std::printf("Failing on char %d\n", static_cast<int>(static_cast<signed char>(first)));
      std::fflush(stdout);
      m_loadedCompletely = false;
      m_stoppedAtLine = number;
      m_stoppedAtChar = static_cast<signed char>(first);
      return false;
    }

    // The first of these characters decides what the line is, wherever it stands: "a=b;c" is key
    // "a" with value "b;c", but "a;b=c" is the comment "b=c". A line with none of them is dropped
    // and will be absent after a Save.
    size_t pos = line.find_first_of(";#[=");
    if (pos == std::string_view::npos) continue;
    switch (line[pos]) {
      case '[': {
        size_t close = line.rfind(']');
        // The last bracket closes the name, so "[a]b]" gives "a]b". Without one the line is
        // ignored, and the keys below it go to the section before.
        if (close == std::string_view::npos || close < pos) break;
        currentSection = std::string(line.substr(pos + 1, close - pos - 1));
        // A repeated header adds a second entry of that name, but lookups find the first, so the
        // keys below it join the first section.
        AddSection(currentSection);
        break;
      }
      case '=':
        // Spaces are kept: "Port = 5" stores the key "Port ", which a lookup of "Port" does not
        // find. A repeated key keeps its place and takes the later value. A key above the first
        // header creates a section with an empty name.
        WriteString(currentSection, line.substr(0, pos), line.substr(pos + 1), true);
        break;
      default: {
        // Text before the marker is lost, and "#" comments come back as ";" after a Save.
        std::string_view comment = line.substr(pos + 1);
        if (m_sections.empty()) {
          AddHeaderComment(comment);
        } else {
          AddSectionComment(currentSection, comment);
        }
        break;
      }
    }
  }
  return !m_sections.empty();
}

// Does not look at LoadedCompletely. The caller must, or a file read only in part would be
// replaced by that part.
bool CIniFile::Save() {
  std::string text;
  for (const auto& comment : m_headerComments) text += ";" + comment + "\r\n";
  if (!m_headerComments.empty()) text += "\r\n";
  for (size_t s = 0; s < m_sections.size(); ++s) {
    const Section& section = m_sections[s];
    text += "[" + m_sectionNames[s] + "]\r\n";
    for (const auto& comment : section.comments) text += ";" + comment + "\r\n";
    // A key with an empty value keeps its "=": the bare name would be dropped by the next load.
    for (size_t k = 0; k < section.keys.size(); ++k)
      text += section.keys[k] + "=" + section.values[k] + "\r\n";
    text += "\r\n";
  }

  // The new content goes to a new file beside the target and replaces it only once it is
  // complete on disk, with the old file's owner, group and mode, so an interrupted save never
  // leaves a cut config.ini behind, nor one the station user can no longer use.
  m_failure.clear();
  if (m_path.empty()) {
    m_failure = "no path";
    return false;
  }
  m_failure = ReplaceStationFile(m_path, text);
  return m_failure.empty();
}

// The path, the failure text and the record of where a load stopped stay as they are.
void CIniFile::Clear() {
  m_sections.clear();
  m_sectionNames.clear();
  m_headerComments.clear();
}

int CIniFile::FindSection(std::string_view section) const {
  for (size_t i = 0; i < m_sectionNames.size(); ++i) {
    if (SameName(m_sectionNames[i], section)) return static_cast<int>(i);
  }
  return -1;
}

// Accepts the -1 of a failed FindSection and answers -1, so the two can be chained without a check
// between them.
int CIniFile::FindKey(int sectionIndex, std::string_view key) const {
  if (sectionIndex < 0 || static_cast<size_t>(sectionIndex) >= m_sections.size()) return -1;
  const auto& keys = m_sections[sectionIndex].keys;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (SameName(keys[i], key)) return static_cast<int>(i);
  }
  return -1;
}

int CIniFile::AddSection(std::string_view section) {
  m_sectionNames.emplace_back(section);
  m_sections.emplace_back();
  return static_cast<int>(m_sections.size() - 1);
}

std::string CIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view defaultValue) const {
  return ReadString(FindSection(section), key, defaultValue);
}

std::string CIniFile::ReadString(int sectionIndex, std::string_view key,
                                 std::string_view defaultValue) const {
  int keyIndex = FindKey(sectionIndex, key);
  if (keyIndex < 0) return std::string(defaultValue);
  return m_sections[sectionIndex].values[keyIndex];
}

int32_t CIniFile::ReadInt(std::string_view section, std::string_view key,
                          int32_t defaultValue) const {
  return ReadInt(FindSection(section), key, defaultValue);
}

// The default passes through text and back unchanged. It serves only for a missing key: one with
// an empty or non-numeric value gives 0.
int32_t CIniFile::ReadInt(int sectionIndex, std::string_view key, int32_t defaultValue) const {
  return IniStringToInt(ReadString(sectionIndex, key, std::to_string(defaultValue)));
}

// With create false only an existing key is changed, and false means that nothing was. Keys and
// values must grow together, since they are paired by index.
bool CIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value,
                           bool create) {
  int sectionIndex = FindSection(section);
  if (sectionIndex < 0) {
    if (!create) return false;
    sectionIndex = AddSection(section);
  }
  Section& target = m_sections[sectionIndex];
  int keyIndex = FindKey(sectionIndex, key);
  if (keyIndex < 0) {
    if (!create) return false;
    target.keys.emplace_back(key);
    target.values.emplace_back(value);
    return true;
  }
  target.values[keyIndex] = std::string(value);
  return true;
}

bool CIniFile::WriteInt(std::string_view section, std::string_view key, int32_t value,
                        bool create) {
  return WriteString(section, key, std::to_string(value), create);
}

void CIniFile::AddHeaderComment(std::string_view comment) {
  m_headerComments.emplace_back(comment);
}

bool CIniFile::AddSectionComment(std::string_view section, std::string_view comment) {
  return AddSectionComment(FindSection(section), comment);
}

bool CIniFile::AddSectionComment(int sectionIndex, std::string_view comment) {
  if (sectionIndex < 0 || static_cast<size_t>(sectionIndex) >= m_sections.size()) return false;
  m_sections[sectionIndex].comments.emplace_back(comment);
  return true;
}
