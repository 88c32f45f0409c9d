#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/MessageBox.h"
#include "platform/Clock.h"
#include "units/UnitBurn.h"
#include "units/UnitStore.h"

// What the worker tells the record of the running burn, on the worker's thread, as the burn's
// reports pass on their way to the dialog.
class IBurnObserver {
 public:
  virtual ~IBurnObserver() = default;
  // Message 1053: the update succeeded, or failed with its tag in the storage.
  virtual void SerialUsed() = 0;
  // The burn's PASS or FAIL before anyone sees it. message and code may be changed: a PASS
  // whose record cannot be written goes on as FAIL.
  virtual void Ended(uint32_t& message, uint64_t& code, const CUsbIdentity& after) = 0;
};

// The station's unit database as a burner uses it, the dialog and lumicarve burn alike: opened
// at start-up, then one record per burn from Start to PASS or FAIL. It is the one place where
// a serial counts as used:
// - Begin reserves the serial at Start, before the camera is touched;
// - TagWriteGoesOut records it as used right before the tag write is sent;
// - Ended records the result; a failure before the tag write releases the serial, one after
//   it leaves the serial in doubt, unless the storage showed that the tag did not take.
// The database rewrites "serial number.txt" to show the lowest free serial.
class CUnitBurnRecord final : public IBurnObserver {
 public:
  // box: the messages of Start, on the caller's thread. later: those of the worker's thread,
  // in order with its reports (the dialog queues them); none sends them to box.
  CUnitBurnRecord(std::string stationDir, IMessageBox& box);
  ~CUnitBurnRecord() override;
  CUnitBurnRecord(const CUnitBurnRecord&) = delete;
  CUnitBurnRecord& operator=(const CUnitBurnRecord&) = delete;

  void SetLaterBox(std::function<void(const std::string&)> later);
  void SetStoreOptions(CUnitStoreOptions options) { m_options = std::move(options); }

  // Start-up: opens (makes, migrates) the unit database that config.ini's "Unit Database"
  // names: the station's units.db by default. False with the message shown (it names the
  // database and what to do); every Start then tries again and says it again.
  bool Open();
  bool IsOpen() const { return m_store != nullptr; }
  IUnitStore* Store() { return m_store.get(); }

  // Start, before the camera is touched: the record of this burn and its serial ("" for a
  // storage kind that takes none); nullopt when the burn must not start, with a box that says
  // why. A camera that presents a serial passed here is a re-burn: reburn is asked with the
  // database's words and true keeps the unit's serial; without reburn it is refused.
  std::optional<std::string> Begin(CBurnStart start,
                                   const std::function<bool(const std::string&)>& reburn = {});
  // The worker, right before the tag write goes out: false when the serial could not be
  // recorded as used (a box says why), so that the tag is not written.
  bool TagWriteGoesOut();
  void SerialUsed() override;
  void Ended(uint32_t& message, uint64_t& code, const CUsbIdentity& after) override;

  // A burn whose end has not been recorded.
  bool Running() const;
  // What happened to the serial of the last burn that ended.
  SerialState LastSerialState() const;
  // The text of the last message of Begin, "" when there was none.
  const std::string& LastMessage() const { return m_lastMessage; }

 private:
  void ShowLater(const std::string& text);

  std::string m_dir;
  IMessageBox& m_box;
  std::function<void(const std::string&)> m_later;
  CUnitStoreOptions m_options;
  CRealClock m_realClock;
  std::unique_ptr<IUnitStore> m_store;
  std::string m_lastMessage;

  mutable std::mutex m_mutex;
  std::unique_ptr<CUnitBurn> m_burn;
  bool m_tagSent = false;  // the serial was recorded as used for the tag write
  bool m_used = false;     // 1053 came
  SerialState m_lastState = SerialState::kNone;
};

// The string a camera presents as its serial: the one "SN Address" selects (the manufacturer
// string for 0, else the serial-number string), with the 0x07 that "SN Function" puts before
// it stripped.
std::string PresentedSerial(const std::string& manufacturer, const std::string& usbSerial,
                            int32_t snAddress, int32_t snFunction);

// The storage kind of a memory type code in words, as the records name it.
std::string StorageKindName(int32_t memoryTypeCode);
// Whether a burn of that storage takes a serial: only serial flash and 16-bit-address EEPROM.
bool StorageTakesSerial(int32_t memoryTypeCode);
