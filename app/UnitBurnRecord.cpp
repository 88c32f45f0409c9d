/*
 * Ties each burn to its record in the unit database, from the choice of the serial to the final
 * result. Begin opens the record and returns the serial, TagWriteGoesOut records the serial as
 * sent before the tag is written, SerialUsed notes that it took, and Ended closes the record and
 * may turn a PASS into a FAIL. One mutex guards the running burn and its flags, and it is released
 * before a box is shown, so that a waiting operator does not block other threads.
 */
#include "app/UnitBurnRecord.h"

#include <algorithm>

#include "base/Config.h"
#include "base/StatusCodes.h"
#include "base/StatusOutput.h"
#include "base/Trace.h"
#include "units/OpenUnitStore.h"
#include "units/UnitFormat.h"

namespace {

// Serials skipped only because other burns hold them: the normal case with several burners
// on one station, not worth a box.
bool SkippedOnlyBeingBurned(const CBeginAnswer& answer) {
  // The empty test is needed because all_of is true for an empty list.
  return !answer.skipped.empty() &&
         std::all_of(answer.skipped.begin(), answer.skipped.end(), [](const CSkippedSerials& s) {
           return s.state == SerialState::kReserved || s.state == SerialState::kTagSent;
         });
}

}  // namespace

CUnitBurnRecord::CUnitBurnRecord(std::string stationDir, IMessageBox& box)
    : m_dir(std::move(stationDir)), m_box(box) {}

CUnitBurnRecord::~CUnitBurnRecord() {
  std::lock_guard lock(m_mutex);
  m_burn.reset();  // a burn dropped without its end ends as a FAIL of the step it reached
}

void CUnitBurnRecord::SetLaterBox(std::function<void(const std::string&)> later) {
  std::lock_guard lock(m_mutex);
  m_later = std::move(later);
}

bool CUnitBurnRecord::Open() {
  CTraceScope trace("CUnitBurnRecord::Open");
  // The store stays open for later burns; after a failed attempt it is still null, so the next
  // Begin tries again.
  if (m_store) return true;
  CUnitAnswer answer;
  // Another burner's lock lasts real time, also on a simulated station's virtual clock.
  CUnitStoreOptions options = m_options;
  if (!options.waitClock) options.waitClock = &m_realClock;
  // The station's own units.db, or the line database that "Unit Database" names.
  m_store = OpenUnitStore(m_dir, ConfigString("Unit Database", ""), answer, std::move(options));
  if (m_store) return true;
  TraceFailure(trace, answer.message.c_str());
  m_lastMessage = answer.message;
  m_box.ShowMessage(answer.message);
  return false;
}

// nullopt means that no burn was started, while an empty string is a started burn without a
// serial, so callers have to tell the two apart.
std::optional<std::string> CUnitBurnRecord::Begin(
    CBurnStart start, const std::function<bool(const std::string&)>& reburn) {
  CTraceScope trace("CUnitBurnRecord::Begin");
  m_lastMessage.clear();
  if (!Open()) return std::nullopt;
  std::unique_lock lock(m_mutex);
  // The flags describe one burn and are cleared with each new one; a leftover tagSent would
  // distort the result that Ended records.
  m_burn = std::make_unique<CUnitBurn>(*m_store, m_dir);
  m_tagSent = false;
  m_used = false;
  CBeginAnswer answer = m_burn->Begin(start);
  // Without a callback the question is not asked and the answer is handled as it stands below.
  if (answer.error == UnitError::kReburn && reburn) {
    lock.unlock();  // the question waits for the operator
    const bool keep = reburn(answer.message);
    lock.lock();
    if (!keep) {
      m_lastMessage = "Re-burn cancelled: nothing is burned.";
      TraceLine(trace, "%s\n", m_lastMessage.c_str());
      m_burn.reset();
      return std::nullopt;
    }
    // The operator agreed, so the same burn is begun a second time, now told to keep the serial.
    start.keepSerial = true;
    answer = m_burn->Begin(start);
  }
  if (!answer.Ok()) {
    m_burn.reset();
    m_lastMessage = answer.message;
    TraceFailure(trace, answer.message.c_str());
    lock.unlock();
    m_box.ShowMessage(answer.message);
    return std::nullopt;
  }
  std::vector<std::string> boxes;
  for (const std::string& note : answer.notes) {
    TraceLine(trace, "%s\n", note.c_str());
    // Matches the start of the note's text, so the wording of these notes must keep this prefix. A
    // note held back from the boxes has still been traced.
    const bool skipNote = note.rfind("Skipped ", 0) == 0;
    if (!skipNote || !SkippedOnlyBeingBurned(answer)) boxes.push_back(note);
  }
  const std::string serial = answer.serial.value_or("");
  TraceLine(trace, "burn %lld: serial %s\n", static_cast<long long>(answer.burnId),
            serial.empty() ? "(none)" : serial.c_str());
  lock.unlock();
  for (const std::string& text : boxes) m_box.ShowMessage(text);
  return serial;
}

// The caller may write the tag only on true. Recording comes before writing, so an interruption
// between the two leaves a serial marked as sent and not a tag without a record.
bool CUnitBurnRecord::TagWriteGoesOut() {
  CTraceScope trace("CUnitBurnRecord::TagWriteGoesOut");
  std::unique_lock lock(m_mutex);
  if (!m_burn || !m_burn->Running()) {
    // Never a tag, and so never a unit, without its record.
    lock.unlock();
    ShowLater("The burn has no record in the unit database: the tag is not written.");
    return false;
  }
  const CUnitAnswer answer = m_burn->TagSent();
  if (!answer.Ok()) {
    TraceFailure(trace, answer.message.c_str());
    // ShowLater takes the same non-recursive mutex, so holding it here would deadlock.
    lock.unlock();
    ShowLater(answer.message +
              " The serial could not be recorded as used: the tag is not "
              "written.");
    return false;
  }
  m_tagSent = true;
  return true;
}

void CUnitBurnRecord::SerialUsed() {
  std::lock_guard lock(m_mutex);
  m_used = true;
}

// message and code are both input and output: the caller has to report what they hold afterwards.
// Without a running burn they stay as they came, which also makes a second call for the same burn
// do nothing.
void CUnitBurnRecord::Ended(uint32_t& message, uint64_t& code, const CUsbIdentity& after) {
  CTraceScope trace("CUnitBurnRecord::Ended");
  std::unique_lock lock(m_mutex);
  if (!m_burn || !m_burn->Running()) return;
  CBurnEnd end;
  end.pass = message == kMsgPass;
  end.statusCode = uint32_t(code);
  end.after = after;
  // A failure after the tag write without 1053: the storage showed no tag.
  end.tagDidNotTake = m_tagSent && !m_used && !end.pass;
  const CEndAnswer answer = m_burn->End(end);
  m_burn.reset();
  m_lastState = answer.serialState;
  std::vector<std::string> boxes = answer.notes;
  if (!answer.Ok()) {
    TraceFailure(trace, answer.message.c_str());
    // The failure goes in front of the notes so that the operator sees it first.
    boxes.insert(boxes.begin(), answer.message);
    // A burn that already failed keeps its own status code.
    if (end.pass) {
      // Never a PASS without its record.
      message = kMsgFail;
      code = kSaveSNFail;
    }
  }
  lock.unlock();
  for (const std::string& text : boxes) ShowLater(text);
}

bool CUnitBurnRecord::Running() const {
  std::lock_guard lock(m_mutex);
  return m_burn && m_burn->Running();
}

// Holds the state from the last burn that Ended closed; Begin does not reset it.
SerialState CUnitBurnRecord::LastSerialState() const {
  std::lock_guard lock(m_mutex);
  return m_lastState;
}

// The callback is copied under the mutex and called outside it, so it may call back into this
// object.
void CUnitBurnRecord::ShowLater(const std::string& text) {
  std::function<void(const std::string&)> later;
  {
    std::lock_guard lock(m_mutex);
    later = m_later;
  }
  if (later)
    later(text);
  else
    m_box.ShowMessage(text);
}

// Example: with a nonzero snAddress and snFunction, "\x07" followed by "AB12" yields "AB12". Just
// one leading character is dropped, and a text without it is returned unchanged.
std::string PresentedSerial(const std::string& manufacturer, const std::string& usbSerial,
                            int32_t snAddress, int32_t snFunction) {
  if (snAddress == 0) return manufacturer;
  if (snFunction != 0 && !usbSerial.empty() && usbSerial.front() == '\x07')
    return usbSerial.substr(1);
  return usbSerial;
}

std::string StorageKindName(int32_t memoryTypeCode) {
  switch (memoryTypeCode) {
    case 0:
      return "SPI flash";
    case 1:
      return "NOR flash";
    case 2:
      return "I2C EEPROM 8-bit";
    case 3:
      return "I2C EEPROM 16-bit";
    case 4:
      return "MTP";
    case 5:
      return "SPI flash behind the MIPI bridge";
    case 6:
      return "OTP";
    default:
      // An unknown code stays visible by its number, as in "memory type 9".
      return "memory type " + std::to_string(memoryTypeCode);
  }
}

// True for SPI flash and the 16-bit I2C EEPROM as StorageKindName names them; SPI flash behind the
// MIPI bridge, code 5, is not included, nor are unknown codes.
bool StorageTakesSerial(int32_t memoryTypeCode) {
  return memoryTypeCode == 0 || memoryTypeCode == 3;
}
