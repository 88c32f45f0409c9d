/*
 * Plays a camera station from memory: the test scripts cameras and outcomes, the worker runs the
 * operations, and results travel back through ReportStatus and the recorded calls. A listing
 * settles the selected index, opening a device copies it to the open index, and a successful
 * download writes the serial into that open camera, where the next list snapshot finds it. One
 * mutex guards the lists, texts and indexes, while single outcome settings are atomics. A test can
 * hold a download or a listing halfway through; both sides meet on one condition variable.
 */
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/ThreadFlag.h"
#include "app/VtxStation.h"
#include "base/StatusOutput.h"

// A station whose operations report as the real ones do, with cameras and outcomes a test
// sets. Every member is guarded: the worker runs the operations, the test reads and sets.
class CFakeVtxStation final : public IVtxStation {
 public:
  struct Camera {
    std::string entry;         // "VID_...&PID_...&REV_..."
    std::string manufacturer;  // shown as the current serial number
    std::string identifier;    // the function's identifier text
    // The USB location shown beside the list ("1-1.2").
    std::string location = {};
  };

  // --- What the test sets ---
  void SetCameras(std::vector<Camera> cameras) {
    // The selection stays as it was: GetDeviceListForQuillmark later moves an index outside the
    // new list to 0, while GetDeviceListAfterReset reports it as a camera not found.
    std::lock_guard lock(m_mutex);
    m_cameras = std::move(cameras);
  }
  void SetOpenSucceeds(bool open) { m_openSucceeds = open; }
  // PASS with 1053 on success, else FAIL with the code; 0: returns 0 and reports nothing.
  void SetDownloadFailure(uint32_t code, bool reportsEnd = true) {
    // With reportsEnd false, a failing or stopped burn returns 0 after its 50 percent progress and
    // sends no kMsgFail. A code of 0 lets Download go on, whatever reportsEnd is.
    m_downloadFailure = code;
    m_downloadReportsEnd = reportsEnd;
  }
  void SetCheckImageResult(int result) { m_checkImageResult = result; }
  // Whether the burn's storage takes a serial (serial flash and 16-bit EEPROM do).
  void SetTakesSerial(bool takes) { m_takesSerial = takes; }
  // A burn that fails after its tag write was sent, with 1053 when the tag is in the storage.
  void SetFailAfterTag(uint32_t code, bool tagInStorage) {
    // Takes effect only when Download gets past the stop check, m_downloadFailure and the tag
    // recorder, so a failure at one of those hides this one.
    m_failAfterTag = code;
    m_tagInStorage = tagInStorage;
  }
  void SetPrepareBurnResult(uint32_t code) { m_prepareResult = code; }
  // A held burn waits inside Download until released or stopped.
  void HoldDownload(bool hold) {
    {
      std::lock_guard lock(m_mutex);
      m_hold = hold;
    }
    m_cv.notify_all();
  }
  void HoldListing(bool hold) {
    {
      std::lock_guard lock(m_mutex);
      m_holdListing = hold;
    }
    m_cv.notify_all();
  }
  // Needs HoldDownload(true) first: without a hold, Download sets and clears m_downloading under
  // one unbroken lock, so this wait cannot see it and returns false after 10 seconds.
  bool WaitUntilDownloading() {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_downloading; });
  }
  bool WaitUntilListing() {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_listingHeld; });
  }

  // --- What the test reads ---
  std::vector<std::string> Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  // Whole texts are compared, so a call recorded with arguments counts only with them, as in
  // "SetTransportFlags 2".
  int CountOf(const std::string& call) const {
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (const std::string& c : m_calls) n += c == call;
    return n;
  }
  std::string ImagePath() const {
    std::lock_guard lock(m_mutex);
    return m_imagePath;
  }
  std::string SerialNumber() const {
    std::lock_guard lock(m_mutex);
    return m_serial;
  }
  int32_t SelectedIndex() const {
    std::lock_guard lock(m_mutex);
    return m_selected;
  }
  bool DownloadSawStop() const { return m_sawStop; }
  int Wakes() const { return m_wakes; }

  // --- IVtxStation ---
  void BuildResetSettings() override { Record("BuildResetSettings"); }
  void CloseDevice() override {
    std::lock_guard lock(m_mutex);
    m_calls.push_back("CloseDevice");
    m_open = -1;
  }
  int OpenDeviceForMultiCamera() override {
    std::lock_guard lock(m_mutex);
    m_calls.push_back("OpenDeviceForMultiCamera");
    if (!m_openSucceeds || m_selected < 0 || m_selected >= int32_t(m_cameras.size())) return 0;
    // Kept apart from m_selected, so that choosing another entry later does not change which
    // camera the burn writes to.
    m_open = m_selected;
    return 1;
  }
  std::string OpenDeviceIdentifier() override {
    std::lock_guard lock(m_mutex);
    return m_open >= 0 ? m_cameras[size_t(m_open)].identifier : std::string();
  }
  void SetTransportFlags(uint32_t flags) override {
    Record("SetTransportFlags " + std::to_string(flags));
  }
  int Download() override {
    {
      std::unique_lock lock(m_mutex);
      m_calls.push_back("Download");
      m_downloading = true;
      m_cv.notify_all();
      // Waiting releases the mutex, so the test can still read and set. The stop flag is looked at
      // again only when m_cv is notified, which is why WakeCamera notifies it.
      m_cv.wait(lock, [this] { return !m_hold || IsStopRequested(); });
      m_downloading = false;
      // Fixed here for the rest of the burn: a stop that comes later no longer changes the
      // outcome, and the next Download overwrites the value.
      m_sawStop = IsStopRequested() != 0;
    }
    // Reports go out with the mutex released, since a receiver that called back into the station
    // would lock the non-recursive mutex a second time. The recorder below is copied and called
    // unlocked for the same reason.
    ReportStatus(kMsgProgress, 50, 0);
    const uint32_t failure = m_sawStop ? uint32_t(kUpdateFlashFail) : m_downloadFailure.load();
    if (failure != 0) {
      if (m_downloadReportsEnd) ReportStatus(kMsgFail, failure, 0);
      return 0;
    }
    // The tag write goes out only once the serial is recorded as used.
    std::function<bool()> recorder;
    {
      std::lock_guard lock(m_mutex);
      recorder = m_tagRecorder;
    }
    // With no recorder set the burn goes on; one that returns false ends it before any
    // kMsgAdvanceSerial.
    if (recorder && !recorder()) {
      ReportStatus(kMsgFail, kWriteTagFail, 0);
      return 0;
    }
    // SetFailAfterTag(code, true) gives progress 50, kMsgAdvanceSerial, then kMsgFail with the
    // code: the serial is used up although the burn failed. With false the advance is left out.
    // Either way the camera keeps its old manufacturer text.
    if (const uint32_t code = m_failAfterTag.load(); code != 0) {
      if (m_tagInStorage) ReportStatus(kMsgAdvanceSerial, 0, 0);
      ReportStatus(kMsgFail, code, 0);
      return 0;
    }
    {
      // The camera restarted on its new code: its manufacturer string is the serial.
      std::lock_guard lock(m_mutex);
      // Done before the closing reports, so that a listing started in answer to kMsgPass already
      // shows the new serial.
      if (m_open >= 0) m_cameras[size_t(m_open)].manufacturer = m_serial;
    }
    ReportStatus(kMsgAdvanceSerial, 0, 0);
    ReportStatus(kMsgProgress, 100, 0);
    ReportStatus(kMsgPass, kFirmwareUpdateSucceed, 0);
    return 1;
  }
  int GetDeviceInfo() override {
    Record("GetDeviceInfo");
    ReportStatus(kMsgDetect, 0, 0);
    return 1;
  }
  int GetDeviceListForQuillmark() override {
    bool found;
    {
      std::unique_lock lock(m_mutex);
      m_calls.push_back("GetDeviceListForQuillmark");
      m_listingHeld = true;
      m_cv.notify_all();
      m_cv.wait(lock, [this] { return !m_holdListing; });
      m_listingHeld = false;
      // An index out of range becomes the first camera: 3 in a list of two, or the initial -1,
      // turns into 0. An empty list then sets -1, for which CameraList returns an empty snapshot.
      if (m_selected < 0 || m_selected >= int32_t(m_cameras.size())) m_selected = 0;
      found = !m_cameras.empty();
      if (!found) m_selected = -1;
    }
    ReportStatus(kMsgDetect, found ? kCheckDeviceInfoSucceed : kDetectDeviceFail, 0);
    return found;
  }
  int GetDeviceListAfterReset() override {
    bool found;
    {
      std::lock_guard lock(m_mutex);
      m_calls.push_back("GetDeviceListAfterReset");
      // Unlike the full listing this leaves m_selected alone, so a selection that no longer fits
      // the list is reported as kDetectDeviceFail rather than replaced by the first camera.
      found = m_selected >= 0 && m_selected < int32_t(m_cameras.size());
    }
    ReportStatus(kMsgDetect, found ? kCheckDeviceInfoSucceed : kDetectDeviceFail, 0);
    return found;
  }
  void SelectCameraEntry(int32_t index, const std::string& text) override {
    std::lock_guard lock(m_mutex);
    m_calls.push_back("SelectCameraEntry " + std::to_string(index) + " " + text);
    m_selected = index;
  }
  void SetImagePath(const std::string& path) override {
    std::lock_guard lock(m_mutex);
    m_imagePath = path;
  }
  int CheckImage() override {
    Record("CheckImage");
    return m_checkImageResult;
  }
  CCameraListSnapshot CameraList() override {
    std::lock_guard lock(m_mutex);
    CCameraListSnapshot snapshot;
    if (m_selected < 0) return snapshot;
    for (const Camera& camera : m_cameras) {
      snapshot.entries.push_back(camera.entry);
      snapshot.locations.push_back(camera.location);
    }
    snapshot.selected = m_selected;
    snapshot.manufacturer = m_cameras[size_t(m_selected)].manufacturer;
    return snapshot;
  }
  uint32_t PrepareBurn(const std::string& firmwarePath) override {
    Record("PrepareBurn " + firmwarePath);
    return m_prepareResult;
  }
  void SetSerialNumber(const std::string& serial) override {
    std::lock_guard lock(m_mutex);
    m_serial = serial;
  }
  CBurnStart BurnStart(const std::string& firmwarePath) override {
    std::lock_guard lock(m_mutex);
    CBurnStart start;
    if (m_selected >= 0 && m_selected < int32_t(m_cameras.size())) {
      // Each camera has its lock: one without a location is keyed by its place in the list.
      start.location = m_cameras[size_t(m_selected)].location;
      if (start.location.empty()) start.location = "entry-" + std::to_string(m_selected);
      start.presentedSerial = m_cameras[size_t(m_selected)].manufacturer;
    }
    start.controller = "VTX7372";
    start.storageKind = m_takesSerial ? "SPI flash" : "OTP";
    start.takesSerial = m_takesSerial;
    start.imageName = firmwarePath;
    return start;
  }
  void SetTagWriteRecorder(std::function<bool()> recorder) override {
    std::lock_guard lock(m_mutex);
    m_tagRecorder = std::move(recorder);
  }
  CUsbIdentity CameraIdentity() override { return {0x2E1A, 0x7372, 0x0101}; }
  void WakeCamera() override {
    ++m_wakes;
    m_cv.notify_all();
  }

 private:
  // Takes the mutex itself, so methods that already hold it push to m_calls directly instead of
  // calling this.
  void Record(std::string call) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
  }

  mutable std::mutex m_mutex;
  // Shared by the held worker and the waiting test, which check different conditions, hence
  // notify_all.
  std::condition_variable m_cv;
  std::vector<Camera> m_cameras;
  std::vector<std::string> m_calls;
  std::string m_imagePath;
  std::string m_serial;
  int32_t m_selected = -1;
  int32_t m_open = -1;
  bool m_hold = false;
  bool m_holdListing = false;
  bool m_downloading = false;
  bool m_listingHeld = false;
  std::atomic<bool> m_openSucceeds{true};
  std::atomic<uint32_t> m_downloadFailure{0};
  std::atomic<bool> m_downloadReportsEnd{true};
  std::atomic<int> m_checkImageResult{1};
  std::atomic<uint32_t> m_prepareResult{0};
  std::atomic<bool> m_sawStop{false};
  std::atomic<int> m_wakes{0};
  std::atomic<bool> m_takesSerial{true};
  std::atomic<uint32_t> m_failAfterTag{0};
  std::atomic<bool> m_tagInStorage{false};
  std::function<bool()> m_tagRecorder;
};
