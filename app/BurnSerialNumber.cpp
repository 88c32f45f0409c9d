#include "app/BurnSerialNumber.h"

#include <unistd.h>

#include "base/StationFile.h"
#include "base/Trace.h"

namespace {

constexpr const char* kNoSerialNumber = "Cannot find serial number";

std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

CBurnSerialNumber::CBurnSerialNumber(std::string serialFilePath, IMessageBox& messageBox)
    : m_box(messageBox),
      m_file(serialFilePath, m_box),
      m_notePath(std::move(serialFilePath) + kPendingSerialSuffix) {}

std::optional<std::string> CBurnSerialNumber::Begin(bool burnMayAdvance) {
  m_box.last.clear();
  m_noted = false;
  m_used = false;
  if (!RecordNotedSerial()) return std::nullopt;
  std::optional<std::string> serial = m_file.LoadSerialNumber();
  if (!serial) {
    // A file that cannot be read has said so already.
    if (m_box.last.empty()) m_box.ShowMessage(kNoSerialNumber);
    return std::nullopt;
  }
  m_serial = *serial;
  // Found out after the burn, a file that cannot be saved would offer this serial again.
  if (burnMayAdvance && m_file.Advances()) {
    if (const std::string problem = m_file.ReplaceProblem(); !problem.empty()) {
      m_box.ShowMessage(CannotSaveText(problem));
      return std::nullopt;
    }
    if (!Note(m_serial)) return std::nullopt;
  }
  return serial;
}

SerialAdvance CBurnSerialNumber::Used() {
  m_used = true;
  const SerialAdvance advance = m_file.AdvanceSerialNumber();
  if (advance != SerialAdvance::kFailed) {
    DropNote();
  } else {
    // The note keeps the serial counted as used until the file has advanced past it.
    if (!m_noted && !m_serial.empty()) Note(m_serial);
    ShowNotRecorded(m_serial);
  }
  return advance;
}

void CBurnSerialNumber::Ended() {
  if (m_noted && !m_used) DropNote();
  m_noted = false;
  m_used = false;
}

bool CBurnSerialNumber::RecordNotedSerial() {
  CTraceScope trace("CBurnSerialNumber::RecordNotedSerial");
  std::string text;
  if (const std::string failure = ReadStationFile(m_notePath, text); !failure.empty()) {
    m_box.ShowMessage(CannotSaveText("the note \"" + m_notePath +
                                     "\" of a serial in use cannot be read: " + failure));
    return false;
  }
  const std::string noted = FirstLine(text);
  if (noted.empty()) {
    DropNote();  // none, or one cut short before its burn began
    return true;
  }
  // A file that cannot be read keeps the note: Start refuses it on its own.
  const std::optional<std::string> offered = m_file.OfferedSerialNumber();
  if (!offered) return true;
  if (*offered != noted) {
    TraceLine(trace, "%s is no longer offered\n", noted.c_str());
    DropNote();
    return true;
  }
  if (m_file.AdvanceSerialNumber() == SerialAdvance::kFailed) {
    ShowNotRecorded(noted);
    return false;
  }
  TraceLine(trace, "%s recorded as used\n", noted.c_str());
  DropNote();
  return true;
}

bool CBurnSerialNumber::Note(const std::string& serial) {
  if (const std::string problem = ReplaceStationFile(m_notePath, serial + "\r\n");
      !problem.empty()) {
    m_box.ShowMessage(
        CannotSaveText("the serial in use cannot be noted in \"" + m_notePath + "\": " + problem));
    return false;
  }
  m_noted = true;
  return true;
}

void CBurnSerialNumber::DropNote() {
  // A note left behind names a serial the file no longer offers: the next Start drops it.
  ::unlink(m_notePath.c_str());
}

void CBurnSerialNumber::ShowNotRecorded(const std::string& serial) {
  m_box.ShowMessage(serial +
                    " is on a camera, but serial number.txt still offers it: no burn starts "
                    "until it is recorded as used. Once the file can be saved, start the next "
                    "burn: it records " +
                    serial + " first.");
}
