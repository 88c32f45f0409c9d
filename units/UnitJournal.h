#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "units/UnitRecord.h"

// The local journal of a burner on a line database: what a burn did while the server could
// not be reached (its tag write sent, its end), written to disk before the call returns, so
// that a PASS is never shown without its record. The journal is sent to the server before
// any new reservation.
//
// One file per burner session in the station directory, "units-journal-SESSION-N.txt", one
// line per entry:
//   tag-sent SESSION BURN UTC_MS
//   end SESSION BURN PASS STATUS VID PID REV TAG_DID_NOT_TAKE TAG_SENT UTC_MS
// (TAG_SENT: the burner had counted the serial as used, on the server or in the journal)
// The burner holds an open-file-description lock on its file while it lives: another burner
// of the station sends a file only when nobody holds it (its burner is gone). A line cut off
// by a crash (no line end) was never acknowledged and is left out.
struct CJournalEntry {
  enum class Kind { kTagSent, kEnd };
  Kind kind = Kind::kTagSent;
  std::string session;
  int64_t burnId = 0;
  CBurnEnd end;
  bool tagSent = false;  // kEnd: the burn had sent its tag write
  int64_t utcMs = 0;
};

std::string FormatJournalEntry(const CJournalEntry& entry);
// The entries of a journal's text; lines that are cut off or not understood are left out.
std::vector<CJournalEntry> ParseJournal(const std::string& text);

// A journal file taken to be sent: its entries, and its lock held until Drop.
struct CJournalFile {
  std::string path;
  int fd = -1;
  std::vector<CJournalEntry> entries;
};

// Whether a live burner holds a journal of session in the station directory: its records
// wait for the server, and it is alive although it holds no camera.
bool JournalHeld(const std::string& stationDir, const std::string& session);

class CUnitJournal {
 public:
  CUnitJournal(std::string stationDir, std::string session)
      : m_dir(std::move(stationDir)), m_session(std::move(session)) {}
  ~CUnitJournal();
  CUnitJournal(const CUnitJournal&) = delete;
  CUnitJournal& operator=(const CUnitJournal&) = delete;

  // Appends the entry and waits until it is on disk; empty, or why it could not be written.
  std::string Append(const CJournalEntry& entry);
  // This burner's file, while it has one.
  const std::string& Path() const { return m_path; }

  // This burner's file and those no live burner holds: to be sent, then dropped.
  std::vector<CJournalFile> Take();
  // Removes a sent file (after the server committed its entries).
  void Drop(CJournalFile& file);
  // Lets a taken file go unsent (the server did not take it).
  static void Keep(CJournalFile& file);

 private:
  std::string m_dir;
  std::string m_session;
  std::string m_path;
  int m_fd = -1;
  unsigned m_files = 0;
};
