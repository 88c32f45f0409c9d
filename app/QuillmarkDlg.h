#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/DialogInbox.h"
#include "app/MessageBox.h"
#include "app/ProductionCounters.h"
#include "app/QuillmarkView.h"
#include "app/ThreadFlag.h"
#include "app/UnitBurnRecord.h"
#include "app/VtxStation.h"
#include "app/VtxThread.h"

class IDeviceMonitor;

// The dialog's controls as the window draws them.
struct CQuillmarkControls {
  std::string title;
  std::string firmwarePath;          // 1000
  std::string currentSerialNumber;   // 1004
  std::string statusText;            // 1006
  std::string resultText = "N/A";    // 1016
  int progress = 0;                  // 1002, 0 to 100
  std::vector<std::string> cameras;  // 1050
  // Each camera's USB port ("1-1.2"), shown beside the list.
  std::vector<std::string> cameraPorts;
  int32_t selectedCamera = -1;
  bool browseEnabled = true;  // 1001
  bool startEnabled = false;  // 1003
  // The camera list takes a new choice only while the worker is idle: the choice changes the
  // handler's camera.
  bool camerasEnabled = true;
  // From the unit database: PASS, FAIL and all since the image was chosen and today (the
  // station's local day), and the last units, newest first.
  CUnitCounts sinceImage;
  CUnitCounts today;
  std::vector<CRecentUnit> recentUnits;
};

struct CResultColour {
  uint8_t red, green, blue;
};

// The serial-number burner dialog: all its state and reactions, on the dialog's thread.
// Camera work runs on the worker, which it starts and feeds with thread messages; reports
// come back through its inbox (the process's status target while the worker runs).
class CQuillmarkDlg : public CThreadFlag {
 public:
  // monitor: the device monitor whose changes the dialog follows (may be null).
  CQuillmarkDlg(IVtxStation& station, IMessageBox& messageBox, IQuillmarkView& view,
                std::string programDirectory, IDeviceMonitor* monitor = nullptr);
  ~CQuillmarkDlg();
  CQuillmarkDlg(const CQuillmarkDlg&) = delete;
  CQuillmarkDlg& operator=(const CQuillmarkDlg&) = delete;

  // Before OnInitDialog: the unit database's options (tests set its clock).
  void SetUnitStoreOptions(CUnitStoreOptions options);

  void OnInitDialog();
  void OnBrowse();
  void OnStart();
  void OnCameraSelected(int32_t index);
  // OK and Cancel: Enter, Escape and the close box.
  void OnClose();
  void OnDestroy();

  // Any thread.
  void PostDeviceChange(const DeviceChange& change);
  CDialogInbox& Inbox() { return m_inbox; }

  // Handles the waiting messages in order; the number handled. A message box shown by a
  // reaction holds the others back until it is closed, as a modal box does.
  int PumpMessages();

  const CQuillmarkControls& Controls() const { return m_controls; }
  // An operation or an image check is under way: Browse and Start are disabled.
  bool IsBusy() const { return !m_awaiting.empty(); }
  bool DevicePresent() const { return m_devicePresent; }
  int LastResult() const { return m_lastResult; }
  bool Ended() const { return m_ended; }
  CVtxThread& Worker() { return m_worker; }
  CUnitBurnRecord& Units() { return m_units; }

  // The colour of the result text: green for PASS, dark red for FAIL, else the default.
  static std::optional<CResultColour> ResultColour(const std::string& resultText);
  // The about box's line: "Lumicarve Version " and the program version text.
  static std::string AboutVersionText();
  static const char* AboutNotice();

 private:
  // A posted message that the worker has still to answer.
  struct CAwaiting {
    uint32_t id;
    bool burnEnded = false;  // 1073: PASS or FAIL came; the next detect report answers it
  };

  void Dispatch(const CDialogEvent& event);
  void OnStatus(uint32_t message, uint64_t wParam, const CCameraListSnapshot& cameras);
  void OnDetectReport(uint32_t code, const CCameraListSnapshot& cameras);
  void OnImageChecked();
  void OnPass();
  void OnFail(uint32_t code);
  // The end of PASS and FAIL alike: the box, then the camera is closed and the list taken
  // again. `cameraGone`: the camera counts as absent until that listing finds it.
  void ShowResult(const char* message, bool burnEnds, bool cameraGone);
  void OnDeviceChange(const DeviceChange& change);
  void OnWorkerEnded();

  // Posts to the worker; a message that the worker answers keeps the dialog busy.
  void PostToWorker(CThreadMessage message);
  void PostToWorker(uint32_t id) { PostToWorker(CThreadMessage{id, -1, {}}); }
  bool WorkerRuns() const;
  void Answered(uint32_t answer);
  // PASS or FAIL: true when it ends the running burn.
  bool BurnEnds();
  void ClearResult();
  void EnableControls();
  void Refresh();
  void ShowMessage(const std::string& text);
  // The re-burn question: true keeps the unit's serial and burns the image again.
  bool AskReburn(const std::string& text);
  // The counters and the last units, read again from the unit database.
  void CountUnits();
  void ImageChosen(const std::string& path);
  int64_t UtcNowMs() const;

  IVtxStation& m_station;
  // Every box of the dialog is modal: while one is shown, no other message is handled.
  class CModalBox final : public IMessageBox {
   public:
    // closed: called once the box is gone, so that messages held back meanwhile are handled.
    CModalBox(IMessageBox& inner, bool& inModal, std::function<void()> closed)
        : m_inner(inner), m_inModal(inModal), m_closed(std::move(closed)) {}
    void ShowMessage(const std::string& text) override;
    bool Ask(const std::string& text, const std::string& yes, const std::string& no) override;
    int Shown() const { return m_shown; }

   private:
    IMessageBox& m_inner;
    bool& m_inModal;
    std::function<void()> m_closed;
    int m_shown = 0;
  };

  bool m_inModal = false;
  CModalBox m_modalBox;
  IQuillmarkView& m_view;
  std::string m_programDirectory;
  // The unit database: the record of each burn and its serial.
  CUnitBurnRecord m_units;
  std::function<int64_t()> m_utcNowMs;
  int64_t m_imageChosenUtcMs = 0;
  IDeviceMonitor* m_monitor;
  bool m_monitorStarted = false;
  CDialogInbox m_inbox;
  CVtxThread m_worker;
  bool m_quitPosted = false;

  CQuillmarkControls m_controls;
  std::deque<CAwaiting> m_awaiting;
  bool m_devicePresent = false;
  int m_lastResult = 0;  // 0 none, 1 PASS, 2 FAIL
  std::string m_lastFailureText;
  std::string m_serialNumber;
  bool m_serialNumberFound = false;
  std::string m_cameraEntryText;
  bool m_ended = false;
  bool m_destroyed = false;
};
