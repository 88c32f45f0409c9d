#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "device/UserIni.h"

// The catalogue of supported controllers. It holds the IC INI names found, the one currently
// loaded (the INI contents are this object's own sections), and what register matching found.
// The IC INIs come from the texts built into the program, or, in external mode, from the
// "*.INI" files of the program directory. One per station; a search over all entries builds a
// fresh one, so a search leaves the last tried (or the matching) entry loaded.
class CICTypeIni : public CUserIni {
 public:
  // external: "Ini Type" 1, the IC INI files of the program directory.
  explicit CICTypeIni(bool external);
  CICTypeIni(bool external, std::string programDirectory);
  ~CICTypeIni() override;

  // "Ini Type" 1 selects external mode, every other value the built-in texts.
  static bool IsExternalIniType(int32_t iniType) { return iniType == 1; }

  void ListEntries();
  int SelectCurrent();
  int SelectByIndex(int index);
  int SelectAndMatch(int index, uint8_t reg1, uint8_t reg2);
  int MatchRegisters(uint8_t reg1, uint8_t reg2);

  // Reads "Bus Type" and "Ic Name"; a recognised bus name replaces `busTypeCode`, anything
  // else leaves it as it was.
  void ReadCurrentKeys(int32_t& busTypeCode);
  void ReadIcName();
  // ChipInfo of "Camera_Register_00" (0 when missing), kept as the catalogue's ChipInfo.
  void ReadChipInfo(uint8_t& out);
  // An integer of section "Vendor Info M1"; a missing key leaves `out` as it was and answers
  // false.
  bool ReadVendorInfo(std::string_view key, int32_t& out) const;
  int EntryCount() const;

  // 0 when an image carrying `imageChip` fits the current ChipInfo, else 41715.
  uint32_t CheckFirmware(uint8_t imageChip) const;

  bool IsExternal() const { return m_external; }
  const std::string& Directory() const { return m_programDirectory; }
  const std::string& CurrentName() const { return m_currentName; }
  // Upper-cased names, as compared; the files keep their own spelling (EntryFileName).
  const std::vector<std::string>& Entries() const { return m_entries; }
  std::string EntryFileName(int index) const;
  const std::string& IcName() const { return m_icName; }
  uint8_t MatchedRegister1() const { return m_reg1; }
  uint8_t MatchedRegister2() const { return m_reg2; }
  uint8_t ChipInfo() const { return m_chipInfo; }

  static constexpr const char* kInitialName = "FFU_VTX7368/7372.INI";
  static constexpr int kRegisterSections = 16;

 private:
  void ResetLoaded();
  int LoadBuiltin(int number);
  int LoadExternal(int index);
  int FindEntry(std::string_view upperName) const;

  bool m_external;
  std::string m_programDirectory;  // ends with "/" unless empty
  std::string m_currentName = kInitialName;
  std::vector<std::string> m_entries;
  std::vector<std::string> m_entryFiles;  // parallel to m_entries, as named on disk
  std::string m_icName;
  uint8_t m_reg1 = 0;
  uint8_t m_reg2 = 0;
  uint8_t m_chipInfo = 0;
};

// A search over all entries as the station runs it: for each index below the EntryCount() of
// the catalogue it starts with, `catalogue` is replaced by a fresh one of the same kind, listed,
// and SelectAndMatch(index, reg1, reg2) tried; on a match `accept` decides (the image checks of
// the caller). Returns the accepted index or -1; `catalogue` keeps the last entry tried.
int SearchIcEntries(std::unique_ptr<CICTypeIni>& catalogue, uint8_t reg1, uint8_t reg2,
                    const std::function<bool(CICTypeIni&)>& accept);
