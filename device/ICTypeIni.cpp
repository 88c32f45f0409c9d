/*
 * Lists the IC INIs, loads one of them into the object's own sections and compares its register
 * sections with the values read from a controller. Built-in and external mode share the same
 * methods, but external selection works on the lists filled by ListEntries, so that has to run
 * first. Each selection starts by dropping what the previous one loaded. A successful match stores
 * the ChipInfo that CheckFirmware later compares with an image, and SearchIcEntries repeats
 * listing, selecting and matching until an entry is accepted.
 */
#include "device/ICTypeIni.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/Trace.h"
#include "device/BuiltinIcIni.h"
#include "device/IcRegisters.h"
#include "device/IcTypeNames.h"
#include "platform/ProgramDirectory.h"

static constexpr const char* kIcConfigSection = "Lumicarve Config";
static constexpr const char* kVendorInfoSection = "Vendor Info M1";

static std::string UpperCased(std::string_view text) {
  std::string upper(text);
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a plain char above 0x7F may have.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// The folder search of the stations matched "*.INI" ignoring case.
static bool HasIniExtension(std::string_view name) {
  return name.size() >= 4 && UpperCased(name.substr(name.size() - 4)) == ".INI";
}

CICTypeIni::CICTypeIni(bool external) : CICTypeIni(external, ::ProgramDirectory()) {}

CICTypeIni::CICTypeIni(bool external, std::string programDirectory)
    : m_external(external), m_programDirectory(std::move(programDirectory)) {
  // Directory and file name are later joined by plain concatenation, so the separator is added
  // here. An empty directory stays empty and means the current folder.
  if (!m_programDirectory.empty() && m_programDirectory.back() != '/') m_programDirectory += '/';
}

CICTypeIni::~CICTypeIni() = default;

void CICTypeIni::ListEntries() {
  m_entries.clear();
  m_entryFiles.clear();
  if (!m_external) {
    for (const CBuiltinIcEntry& row : BuiltinIcEntries())
      m_entries.push_back(UpperCased(std::string(row.displayName) + ".ini"));
    return;
  }

  // Stations listed the files in the order of an NTFS folder search, which is by name ignoring
  // case; sorting the upper-cased names keeps the same entry first here.
  std::vector<std::pair<std::string, std::string>> found;  // upper-cased, as on disk
  std::error_code error;
  const std::filesystem::path folder = m_programDirectory.empty() ? "." : m_programDirectory;
  // A folder that can't be opened ends the loop at once and leaves the lists empty; an error on
  // the way keeps the names found so far.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    // Has its own error code, so that one entry whose kind can't be determined doesn't end the
    // whole listing; such an entry is treated as a file.
    std::error_code kindError;
    if (it->is_directory(kindError)) continue;
    std::string name = it->path().filename().string();
    // Only the station's own configuration file, spelled exactly so, is not an IC INI.
    if (!HasIniExtension(name) || name == "config.ini") continue;
    // The upper-cased copy is complete before the pair takes over the name, since both arguments
    // are evaluated before its constructor runs.
    found.emplace_back(UpperCased(name), std::move(name));
  }
  std::sort(found.begin(), found.end());
  // Both lists are filled in the same step, because LoadExternal uses an index into m_entries to
  // pick the file from m_entryFiles.
  for (auto& [upper, real] : found) {
    m_entries.push_back(std::move(upper));
    m_entryFiles.push_back(std::move(real));
  }
}

void CICTypeIni::ResetLoaded() {
  Clear();
  m_reg1 = 0;
  m_reg2 = 0;
  m_chipInfo = 0;
  m_icName.clear();
}

int CICTypeIni::LoadBuiltin(int number) {
  std::string_view text = BuiltinIcIniText(number);
  if (text.empty()) return 0;
  return LoadFromText(text) ? 1 : 0;
}

int CICTypeIni::LoadExternal(int index) {
  if (index < 0 || index >= static_cast<int>(m_entryFiles.size())) return 0;
  SetPath(m_programDirectory + m_entryFiles[index]);
  if (Load()) return 1;
  CTraceScope trace("CICTypeIni::LoadExternal", 0);
  TraceFailure(trace, ("Can't load the IC INI file " + GetPath()).c_str());
  return 0;
}

int CICTypeIni::FindEntry(std::string_view upperName) const {
  auto it = std::find(m_entries.begin(), m_entries.end(), upperName);
  return it == m_entries.end() ? -1 : static_cast<int>(it - m_entries.begin());
}

int CICTypeIni::SelectCurrent() {
  ResetLoaded();
  if (!m_external) {
    // The first built-in entry is the fallback when no display name matches the current name.
    int number = BuiltinIcEntries().front().number;
    for (const CBuiltinIcEntry& row : BuiltinIcEntries()) {
      if (UpperCased(std::string(row.displayName) + ".ini") == m_currentName) number = row.number;
    }
    return LoadBuiltin(number);
  }

  if (m_entries.empty()) {
    m_currentName.clear();
    return 0;
  }
  // A lone entry is taken whatever the current name says, and an unknown name falls back to the
  // first entry, so the FindEntry below can't fail.
  if (m_entries.size() == 1 || FindEntry(m_currentName) < 0) m_currentName = m_entries.front();
  return LoadExternal(FindEntry(m_currentName));
}

int CICTypeIni::SelectByIndex(int index) {
  ResetLoaded();
  if (!m_external) {
    auto rows = BuiltinIcEntries();
    if (index < 0 || index >= static_cast<int>(rows.size())) return 0;
    return LoadBuiltin(rows[index].number);
  }

  if (index < 0 || index >= static_cast<int>(m_entries.size())) {
    m_currentName.clear();
    return 0;
  }
  m_currentName = m_entries[index];
  return LoadExternal(index);
}

int CICTypeIni::SelectAndMatch(int index, uint8_t reg1, uint8_t reg2) {
  // The result can be ignored: matching decides the outcome, and an INI that wasn't loaded offers
  // no register sections to match.
  SelectByIndex(index);
  return MatchRegisters(reg1, reg2);
}

// Tries the sections Camera_Register_00 to Camera_Register_0F in order, the number being
// hexadecimal (index 10 gives 0A), and the first match wins. Gaps in the numbering are skipped.
// Without a match the stored registers and ChipInfo stay as they were.
int CICTypeIni::MatchRegisters(uint8_t reg1, uint8_t reg2) {
  for (int i = 0; i < kRegisterSections; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Camera_%s_%02X", "Register", i);
    int section = FindSection(name);
    if (section < 0) continue;
    // A section without both values identifies nothing; a default must not stand in for a
    // register value, or it would claim whatever controller reads as that default.
    if (FindKey(section, "ICRegister1") < 0 || FindKey(section, "ICRegister2") < 0) continue;
    // Only the low byte of an INI value counts: 0x1F0 would match a register reading of 0xF0.
    if ((ReadInt(section, "ICRegister1", 0) & 0xFF) != reg1 ||
        (ReadInt(section, "ICRegister2", 0) & 0xFF) != reg2)
      continue;
    m_reg1 = reg1;
    m_reg2 = reg2;
    m_chipInfo = static_cast<uint8_t>(ReadInt(section, "ChipInfo", 0) & 0xFF);
    return 1;
  }
  return 0;
}

void CICTypeIni::ReadCurrentKeys(int32_t& busTypeCode) {
  if (auto code = BusTypeCodeOf(ReadString(kIcConfigSection, "Bus Type", ""))) busTypeCode = *code;
  ReadIcName();
}

void CICTypeIni::ReadIcName() { m_icName = ReadString(kIcConfigSection, "Ic Name", ""); }

void CICTypeIni::ReadChipInfo(uint8_t& out) {
  m_chipInfo = static_cast<uint8_t>(ReadInt("Camera_Register_00", "ChipInfo", 0) & 0xFF);
  out = m_chipInfo;
}

bool CICTypeIni::ReadVendorInfo(std::string_view key, int32_t& out) const {
  int section = FindSection(kVendorInfoSection);
  // The key is looked up first because ReadInt would answer its default for a missing key, which
  // can't be told from a stored 0.
  if (FindKey(section, key) < 0) return false;
  out = ReadInt(section, key, 0);
  return true;
}

int CICTypeIni::EntryCount() const {
  return m_external ? static_cast<int>(m_entries.size())
                    : static_cast<int>(BuiltinIcEntries().size());
}

uint32_t CICTypeIni::CheckFirmware(uint8_t imageChip) const {
  return CheckFirmwareForController(imageChip, m_chipInfo);
}

std::string CICTypeIni::EntryFileName(int index) const {
  if (index < 0 || index >= static_cast<int>(m_entryFiles.size())) return {};
  return m_entryFiles[index];
}

int SearchIcEntries(std::unique_ptr<CICTypeIni>& catalogue, uint8_t reg1, uint8_t reg2,
                    const std::function<bool(CICTypeIni&)>& accept) {
  if (!catalogue) return -1;
  // Counted before the first replacement: a fresh external catalogue has no entries until it is
  // listed. The catalogue passed in must therefore already be listed in external mode.
  const int count = catalogue->EntryCount();
  for (int i = 0; i < count; ++i) {
    auto fresh = std::make_unique<CICTypeIni>(catalogue->IsExternal(), catalogue->Directory());
    // Destroys the previous catalogue, so pointers or references to it taken before the search are
    // no longer valid. The new one was built first because it copies mode and directory from the
    // old.
    catalogue = std::move(fresh);
    catalogue->ListEntries();
    if (catalogue->SelectAndMatch(i, reg1, reg2) && (!accept || accept(*catalogue))) return i;
  }
  return -1;
}
