#pragma once

#include <optional>
#include <string>

#include "app/MessageBox.h"
#include "app/SerialNumberFile.h"

// The note beside "serial number.txt" that names a serial a burn may have put on a camera
// while the file still offers it.
inline constexpr const char* kPendingSerialSuffix = ".pending";

// The serial number of one burn, from Start to PASS or FAIL, as the dialog and lumicarve burn
// both keep it. The file must never offer a serial that is on a camera:
// - a burn that may advance the file starts only when the file can be replaced as it is, and
//   notes its serial in "serial number.txt.pending" before the camera is touched;
// - the note goes once the file has advanced past the serial, or when the burn ended without
//   using it;
// - a note still there at the next Start (recording the serial failed, or the program ended
//   during a burn) names a serial that may be on a camera: that Start records it as used
//   first, and no burn starts until it has been.
class CBurnSerialNumber {
 public:
  CBurnSerialNumber(std::string serialFilePath, IMessageBox& messageBox);

  // Start's steps before the camera is touched: the serial of an earlier burn that is still
  // noted is recorded as used, the serial for this burn is read and, when the burn may advance
  // the file, the file is checked and the serial noted. nullopt when the burn must not start;
  // a box has said why ("Cannot Save serial number.txt: it is read-only").
  std::optional<std::string> Begin(bool burnMayAdvance);
  // Message 1053: the serial is used and the file advances past it. When it cannot, the note
  // stays and a box tells the operator how to record it.
  SerialAdvance Used();
  // PASS or FAIL: a serial the burn did not use is no longer noted.
  void Ended();

  // The text of the last box shown, "" when none was.
  const std::string& LastMessage() const { return m_box.last; }

 private:
  // Passes the boxes on and keeps the last one.
  class CKeptBox final : public IMessageBox {
   public:
    explicit CKeptBox(IMessageBox& inner) : m_inner(inner) {}
    void ShowMessage(const std::string& text) override {
      last = text;
      m_inner.ShowMessage(text);
    }
    std::string last;

   private:
    IMessageBox& m_inner;
  };

  bool RecordNotedSerial();
  bool Note(const std::string& serial);
  void DropNote();
  void ShowNotRecorded(const std::string& serial);

  CKeptBox m_box;
  CSerialNumberFile m_file;
  std::string m_notePath;
  std::string m_serial;
  bool m_noted = false;  // this burn's serial is in the note
  bool m_used = false;   // 1053 came for this burn
};
