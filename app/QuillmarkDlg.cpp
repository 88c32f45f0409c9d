/*
 * Runs the burner dialog: operator actions and device changes become thread messages for the
 * worker, and the worker's reports come back through the inbox, which PumpMessages empties on the
 * dialog's thread. m_awaiting mirrors the posted messages that still need an answer, and while it
 * holds an entry Browse, Start and the camera list are disabled. A burn keeps its entry through
 * two reports: its PASS or FAIL, then the detect report of the listing that follows. OnInitDialog
 * comes first; OnDestroy ends and joins the worker before the camera is closed.
 */
#include "app/QuillmarkDlg.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "app/ImageSearch.h"
#include "base/StationValues.h"
#include "base/StatusTable.h"
#include "base/Trace.h"
#include "platform/Clock.h"
#include "platform/DeviceMonitor.h"

namespace {

constexpr const char* kNoImage = "Cannot find any veltrix FW file";
// The worker's end closes the dialog after this pause.
constexpr uint32_t kEndDelayMs = 128;

// Each byte is taken as unsigned char because std::tolower is undefined for the negative values a
// plain char can hold.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

}  // namespace

// The members are built in the order the header declares them: m_units needs m_programDirectory
// and m_modalBox, and m_worker needs m_inbox, so those declarations must keep their order. The
// callback given to m_modalBox reads m_view when a box closes, and m_view is bound before m_units,
// the first user of the box, is built.
CQuillmarkDlg::CQuillmarkDlg(IVtxStation& station, IMessageBox& messageBox, IQuillmarkView& view,
                             std::string programDirectory, IDeviceMonitor* monitor)
    : m_station(station),
      m_modalBox(messageBox, m_inModal, [this] { m_view.MessagesWaiting(); }),
      m_view(view),
      m_programDirectory(std::move(programDirectory)),
      m_units(m_programDirectory, m_modalBox),
      m_monitor(monitor),
      m_inbox([&station] { return station.CameraList(); }, [&view] { view.MessagesWaiting(); }),
      m_worker(station, m_inbox) {
  // The worker's boxes wait in the inbox, in order with its reports.
  m_units.SetLaterBox([this](const std::string& text) { m_inbox.PostMessageBox(text); });
  m_worker.SetBurnObserver(&m_units);
  // The recorder holds this dialog, so OnDestroy has to clear it before the dialog goes.
  m_station.SetTagWriteRecorder([this] { return m_units.TagWriteGoesOut(); });
}

void CQuillmarkDlg::SetUnitStoreOptions(CUnitStoreOptions options) {
  // Copied before options is moved away, so that the dialog's own times and the unit database use
  // the same clock.
  m_utcNowMs = options.utcNowMs;
  m_units.SetStoreOptions(std::move(options));
}

CQuillmarkDlg::~CQuillmarkDlg() {
  if (!m_destroyed) OnDestroy();
}

void CQuillmarkDlg::OnInitDialog() {
  CTraceScope trace("CQuillmarkDlg::OnInitDialog");
  m_controls.title = std::string("Quillmark ") + LogSettings().versionText;
  SetRunningThreadFlag(this);

  if (m_monitor) {
    // A monitor that cannot start is traced and no more: the dialog works on without plug events,
    // and m_monitorStarted stays false so that OnDestroy does not stop it.
    const uint32_t error =
        m_monitor->Start([this](const DeviceChange& change) { PostDeviceChange(change); });
    if (error != 0) {
      TraceLine(trace, "RegisterDeviceNotification failed: %d\n", int(error));
      TraceLine(trace, "Register device notification failed\n");
    } else {
      m_monitorStarted = true;
    }
  }

  m_worker.Start();
  EnableControls();

  // Without the unit database nothing is burned: its box says which file and what to do.
  if (m_units.Open()) CountUnits();

  // The first listing runs here, before the worker has any work; its detect report is
  // answered like the worker's.
  m_awaiting.push_back({kThreadListCameras});
  // One entry now waits although nothing was posted to the worker, so the controls stay disabled
  // until the detect report of the listing below has been handled.
  EnableControls();
  Refresh();
  m_station.GetDeviceListForQuillmark();
}

int CQuillmarkDlg::PumpMessages() {
  // A box may run an event loop of its own that calls this again. Returning 0 then keeps another
  // report from changing the state in the middle of the reaction that shows the box.
  if (m_inModal) return 0;
  int handled = 0;
  // Taking one event at a time lets the same pass handle what a reaction posts, such as the
  // progress reset at the end of OnDetectReport.
  while (std::optional<CDialogEvent> event = m_inbox.Take()) {
    Dispatch(*event);
    ++handled;
  }
  return handled;
}

void CQuillmarkDlg::Dispatch(const CDialogEvent& event) {
  if (event.kind == CDialogEvent::kDeviceChange) {
    OnDeviceChange(event.change);
  } else if (event.kind == CDialogEvent::kMessageBox) {
    ShowMessage(event.text);
  } else {
    OnStatus(event.message, event.wParam, event.cameras);
  }
}

void CQuillmarkDlg::OnStatus(uint32_t message, uint64_t wParam,
                             const CCameraListSnapshot& cameras) {
  switch (message) {
    case kMsgWorkerEnded:
      OnWorkerEnded();
      break;
    case kMsgProgress:
      // Limited before it is narrowed to int: 250 shows as 100, and a value too large for int
      // cannot turn negative.
      m_controls.progress = int(std::min<uint64_t>(wParam, 100));
      Refresh();
      break;
    case kMsgFail:
      OnFail(uint32_t(wParam));
      break;
    case kMsgPass:
      OnPass();
      break;
    case kMsgStatusText:
      // Code 0 leaves the text as it stands; a code without a text in the table blanks it.
      if (wParam != 0) {
        const char* text = StatusText(uint32_t(wParam));
        m_controls.statusText = text ? text : "";
      }
      Refresh();
      break;
    case kMsgDetect:
      OnDetectReport(uint32_t(wParam), cameras);
      break;
    case kMsgImageChecked:
      OnImageChecked();
      break;
    case kMsgForwardDeviceInfo:
      PostToWorker(kThreadGetDeviceInfo);
      break;
    default:
      break;
  }
}

void CQuillmarkDlg::OnDetectReport(uint32_t code, const CCameraListSnapshot& cameras) {
  // Taken off first, so that EnableControls at the end sees the work still outstanding, including
  // an image check posted below.
  Answered(kMsgDetect);
  m_controls.cameras = cameras.entries;
  m_controls.cameraPorts = cameras.locations;
  m_controls.selectedCamera = cameras.selected;
  if (code == kCheckDeviceInfoSucceed) {
    m_controls.currentSerialNumber = cameras.manufacturer;
    m_devicePresent = true;
    // The listing after a burn reports a camera too, so the burn's outcome stays on show instead
    // of the plain connected text until ClearResult sets m_lastResult back to 0.
    if (m_lastResult == 1) {
      m_controls.statusText = "Download Succeed";
    } else if (m_lastResult == 2) {
      m_controls.statusText = m_lastFailureText;
    } else {
      m_controls.statusText = "VX Camera Connected";
    }
    // An image already chosen is kept. When the search finds none the path stays empty, so the
    // next detected camera searches and shows the box again.
    if (m_controls.firmwarePath.empty()) {
      const std::string image = FindFirstImage(m_programDirectory);
      if (!image.empty()) {
        m_controls.firmwarePath = image;
        ImageChosen(image);
        PostToWorker({kThreadCheckImage, -1, image});
      } else {
        ShowMessage(kNoImage);
      }
    }
  } else {
    m_controls.currentSerialNumber = "N/A";
    m_devicePresent = false;
    m_controls.statusText = "No VX Camera";
  }
  EnableControls();
  Refresh();
  // Sent through the inbox rather than set here, so that it takes effect after progress reports
  // already waiting there.
  m_inbox.PostStatus(kMsgProgress, 0, 0);
}

void CQuillmarkDlg::OnBrowse() {
  if (IsBusy()) return;
  std::optional<std::string> path = m_view.ChooseFirmwareFile();
  if (!path) return;
  m_controls.firmwarePath = *path;
  ImageChosen(*path);
  PostToWorker({kThreadCheckImage, -1, *path});
  EnableControls();
  Refresh();
}

void CQuillmarkDlg::OnImageChecked() {
  Answered(kMsgImageChecked);
  EnableControls();
  Refresh();
}

// The order matters: PrepareBurn loads the image and sets up the handler that BurnStart describes,
// Begin then opens the unit's record and yields the serial, and the worker gets the burn last.
// Each refusal returns before a burn enters m_awaiting.
void CQuillmarkDlg::OnStart() {
  CTraceScope trace("CQuillmarkDlg::OnStart");
  if (IsBusy()) {
    // A second press stops the burn. Pressed while the worker lists or finds cameras, it
    // would stop those instead, and a stop request left standing fails every listing after.
    if (!m_awaiting.empty() && m_awaiting.front().id == kThreadDownload &&
        !m_awaiting.front().burnEnded)
      SetStopRequest(1);
    return;
  }
  if (m_controls.firmwarePath.empty()) {
    ShowMessage(kNoImage);
    return;
  }
  const uint32_t refused = m_station.PrepareBurn(m_controls.firmwarePath);
  if (refused != 0) {
    // The refusal takes the same road as a failed burn. No burn waits in m_awaiting, so BurnEnds
    // answers false: the box is shown and the cameras are listed again, but the counters are not
    // read anew.
    ReportStatus(kMsgFail, refused, 0);
    return;
  }

  m_serialNumberFound = false;
  std::optional<std::string> serial =
      m_units.Begin(m_station.BurnStart(m_controls.firmwarePath),
                    [this](const std::string& text) { return AskReburn(text); });
  // No value ends the press here; an empty serial is still a value and goes on to the burn.
  if (!serial) return;
  m_serialNumber = *serial;
  m_serialNumberFound = true;
  m_station.SetSerialNumber(m_serialNumber);

  // Cleared before the burn is posted, because the station's stopRequested callback reads this
  // request and one left standing would stop the new burn.
  SetStopRequest(0);
  m_controls.currentSerialNumber.clear();
  m_controls.resultText = "N/A";
  m_controls.statusText = "Begin to Download";
  PostToWorker(kThreadDownload);
  EnableControls();
  Refresh();
}

void CQuillmarkDlg::OnPass() {
  // Marks the burn's entry before the new listing is posted; Answered does not remove a burn that
  // is unmarked.
  const bool burnEnds = BurnEnds();
  m_controls.statusText = "Firmware update finished";
  m_controls.resultText = "PASS";
  m_controls.progress = 0;
  m_lastResult = 1;
  ShowResult("Download Pass!", burnEnds, true);
}

void CQuillmarkDlg::ShowResult(const char* message, bool burnEnds, bool cameraGone) {
  // The worker recorded the end before it reported it.
  if (burnEnds) CountUnits();
  EnableControls();
  Refresh();
  ShowMessage(message);
  // A burn stopped by the operator leaves the request at 1. It must be 0 again before the listing
  // below is posted, or that listing would fail as well.
  SetStopRequest(0);
  if (WorkerRuns()) {
    if (cameraGone) m_devicePresent = false;
    PostToWorker(kThreadCloseCamera);
    // After a burn the detect report of this listing is the burn's own answer.
    if (burnEnds) {
      // Bypasses PostToWorker, which would add a second entry. The burn's entry, now marked, is
      // the one this listing's detect report removes; with two entries that single report would
      // leave one behind and the dialog busy.
      m_worker.PostThreadMessage(kThreadListCameras);
    } else {
      PostToWorker(kThreadListCameras);
    }
  } else if (burnEnds) {
    // With no worker to list the cameras no detect report follows, so the burn's entry is removed
    // here.
    Answered(kMsgDetect);
  }
  EnableControls();
  Refresh();
}

void CQuillmarkDlg::OnFail(uint32_t code) {
  const bool burnEnds = BurnEnds();
  const char* text = StatusText(code);
  m_controls.statusText = text ? text : "";
  m_controls.resultText = "FAIL";
  m_controls.progress = 0;
  m_lastResult = 2;
  // Kept for OnDetectReport, which shows it again when the listing after the failure finds a
  // camera.
  m_lastFailureText = m_controls.statusText;
  ShowResult("Download Fail!", burnEnds, false);
}

void CQuillmarkDlg::OnCameraSelected(int32_t index) {
  if (IsBusy() || index < 0 || index >= int32_t(m_controls.cameras.size())) {
    Refresh();  // the list shows the camera that stays selected
    return;
  }
  ClearResult();
  m_controls.selectedCamera = index;
  m_cameraEntryText = m_controls.cameras[size_t(index)];
  PostToWorker({kThreadRefindCamera, index, m_cameraEntryText});
  EnableControls();
  Refresh();
}

// May run outside the dialog's thread, so it reads no dialog state and just hands the change to
// the inbox.
void CQuillmarkDlg::PostDeviceChange(const DeviceChange& change) {
  // Only the camera function itself counts: interface 0 of the device ("MI_00").
  if (change.interfaceNumber != 0) return;
  m_inbox.PostDeviceChange(change);
}

void CQuillmarkDlg::OnDeviceChange(const DeviceChange& change) {
  if (change.kind == DeviceChange::kArrived) {
    DebugTrace("DeviceChange - Device arrival\n");
    // An arrival is dropped while a camera is open or work is under way; the end of a burn lists
    // the cameras again while the worker runs.
    if (m_worker.HasOpenCamera() || IsBusy()) return;
    DebugTrace("Condition4\n");
    ClearResult();
    PostToWorker(kThreadListCameras);
    EnableControls();
    Refresh();
    return;
  }

  DebugTrace("DeviceChange - Device remove complete\n");
  const std::string open = m_worker.OpenCameraIdentifier();
  // The open camera's identifier may be a part of the reported one and differ in case. The empty
  // test is needed because an empty string is found in every identifier, which would make each
  // removal look like the open camera's.
  if (!open.empty() && Lower(change.identifier).find(Lower(open)) != std::string::npos) {
    if (IsBusy()) {
      DebugTrace("Condition1\n");
      // The burn's own failure report follows; the reset waiting for this camera ends now.
      if (TransportSelection() == kTransportUsb) m_station.WakeCamera();
      return;
    }
    DebugTrace("Condtion2\n");
    ClearResult();
    PostToWorker(kThreadListCameras);
  }
  // The listing just posted for the open camera has made the dialog busy, so that case ends here
  // and no second listing is posted.
  if (IsBusy()) return;
  DebugTrace("Condition3\n");
  ClearResult();
  PostToWorker(kThreadListCameras);
  EnableControls();
  Refresh();
}

// With the worker running, the close is only requested: the stop request ends its current work,
// the quit ends its loop, and the dialog goes when kMsgWorkerEnded comes back. Otherwise that
// message is posted from here, so both cases end in OnWorkerEnded.
void CQuillmarkDlg::OnClose() {
  if (WorkerRuns()) {
    SetStopRequest(1);
    m_worker.PostQuit();
    m_quitPosted = true;
  } else if (!m_ended) {
    m_inbox.PostStatus(kMsgWorkerEnded, 0, 0);
  }
}

void CQuillmarkDlg::OnWorkerEnded() {
  // Lets EndDialog be called once, however many end reports arrive.
  if (m_ended) return;
  GetClock().SleepMs(kEndDelayMs);
  m_ended = true;
  m_view.EndDialog();
}

// The monitor stops first, so that no more changes arrive. The worker is joined before the
// recorder is cleared and the camera closed, because it may use both until it ends, and the status
// target goes after that, since the worker reports to it. A quit that OnClose already sent is not
// sent twice.
void CQuillmarkDlg::OnDestroy() {
  if (m_destroyed) return;
  m_destroyed = true;
  if (m_monitorStarted) m_monitor->Stop();
  if (m_worker.IsRunning() && !m_quitPosted) {
    SetStopRequest(1);
    m_worker.PostQuit();
    m_quitPosted = true;
  }
  m_worker.Join();
  m_station.SetTagWriteRecorder({});
  // The worker has ended: the camera is the dialog's to close.
  m_station.CloseDevice();
  SetStatusTarget(nullptr);
  SetRunningThreadFlag(nullptr);
}

void CQuillmarkDlg::PostToWorker(CThreadMessage message) {
  // After the quit no answer can be counted on, and an entry added then could keep the dialog busy
  // for good.
  if (!WorkerRuns()) return;
  // Closing the camera brings no report, so it gets no entry. The others are entered in posting
  // order, which Answered relies on.
  if (message.id != kThreadCloseCamera) m_awaiting.push_back({message.id});
  m_worker.PostThreadMessage(std::move(message));
}

bool CQuillmarkDlg::WorkerRuns() const { return m_worker.IsRunning() && !m_quitPosted; }

// The worker answers its messages in the order they were posted: a detect report or an
// image-check report answers the oldest message still waiting, except a burn, which only the
// detect report after its PASS or FAIL answers.
void CQuillmarkDlg::Answered(uint32_t /*answer*/) {
  if (m_awaiting.empty()) return;
  const CAwaiting& front = m_awaiting.front();
  // With a burn alone in the queue, a detect report during the burn leaves it there; PASS sets
  // burnEnded, and the next detect report removes it, which makes the dialog idle.
  if (front.id == kThreadDownload && !front.burnEnded) return;
  m_awaiting.pop_front();
}

// A burn at the front is marked, not removed. A second PASS or FAIL for it finds the mark and gets
// false, so the counters are not read twice.
bool CQuillmarkDlg::BurnEnds() {
  if (m_awaiting.empty()) return false;
  CAwaiting& front = m_awaiting.front();
  if (front.id == kThreadDownload && !front.burnEnded) {
    front.burnEnded = true;
    return true;
  }
  // An image that cannot be loaded ends its check with FAIL instead of 1050.
  if (front.id == kThreadCheckImage) m_awaiting.pop_front();
  return false;
}

// Another camera, or a camera plugged in or out: the result shown was another camera's.
void CQuillmarkDlg::ClearResult() {
  // m_lastFailureText can stay as it is, because it is read only while m_lastResult is 2.
  m_lastResult = 0;
  m_controls.resultText = "N/A";
}

// Sets fields only; the window shows them at the next Refresh. It has to run after a change to
// m_awaiting or m_devicePresent, or the buttons keep their old state.
void CQuillmarkDlg::EnableControls() {
  m_controls.browseEnabled = !IsBusy();
  m_controls.startEnabled = !IsBusy() && m_devicePresent;
  m_controls.camerasEnabled = !IsBusy();
}

void CQuillmarkDlg::Refresh() { m_view.UpdateControls(); }

void CQuillmarkDlg::ShowMessage(const std::string& text) { m_modalBox.ShowMessage(text); }

bool CQuillmarkDlg::AskReburn(const std::string& text) {
  return m_modalBox.Ask(text, "Keep serial and burn", "Cancel");
}

int64_t CQuillmarkDlg::UtcNowMs() const {
  if (m_utcNowMs) return m_utcNowMs();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The count starts at the moment of the choice, so choosing the same file again starts it afresh.
void CQuillmarkDlg::ImageChosen(const std::string& path) {
  CTraceScope trace("CQuillmarkDlg::ImageChosen");
  TraceLine(trace, "counting from now for %s\n", path.c_str());
  m_imageChosenUtcMs = UtcNowMs();
  CountUnits();
}

void CQuillmarkDlg::CountUnits() {
  IUnitStore* store = m_units.Store();
  if (!store) return;
  const int64_t todayStart = LocalDayStartUtcMs(UtcNowMs());
  // One read serves both spans, from the earlier start: an image chosen at 22:00 yesterday reads
  // from 22:00, one chosen at 09:00 today reads from midnight.
  const int64_t since =
      m_imageChosenUtcMs != 0 ? std::min(m_imageChosenUtcMs, todayStart) : todayStart;
  CUnitAnswer answer;
  const std::vector<CUnitRecord> records = store->Units(since, answer);
  if (!answer.Ok()) return;  // the next Start meets the same failure and says what it is
  // The leading :: picks the free function; the bare name would mean this method.
  const CProductionCounters counters = ::CountUnits(records, m_imageChosenUtcMs, todayStart);
  m_controls.sinceImage = counters.sinceImage;
  m_controls.today = counters.today;
  m_controls.recentUnits = counters.recent;
  Refresh();
}

void CQuillmarkDlg::CModalBox::ShowMessage(const std::string& text) {
  ++m_shown;
  m_inModal = true;
  m_inner.ShowMessage(text);
  // Lowered before m_closed runs, because PumpMessages handles nothing while the flag is set.
  m_inModal = false;
  // While the box was up the inbox was not emptied; a message that came then has had its one
  // wake-up already and would wait for the next one.
  m_closed();
}

bool CQuillmarkDlg::CModalBox::Ask(const std::string& text, const std::string& yes,
                                   const std::string& no) {
  ++m_shown;
  m_inModal = true;
  const bool answer = m_inner.Ask(text, yes, no);
  m_inModal = false;
  m_closed();
  return answer;
}

std::optional<CResultColour> CQuillmarkDlg::ResultColour(const std::string& resultText) {
  if (resultText == "PASS") return CResultColour{0, 200, 0};
  if (resultText == "FAIL") return CResultColour{85, 0, 0};
  return std::nullopt;
}

std::string CQuillmarkDlg::AboutVersionText() {
  return std::string("Lumicarve Version ") + LogSettings().versionText;
}

const char* CQuillmarkDlg::AboutNotice() {
  return "This software is proprietary to its maker and licensed for use on production\r\n"
         "stations only. It is provided as is, without warranty of any kind, express or\r\n"
         "implied. Copying, changing or passing it on without written permission is not\r\n"
         "allowed. Use it at your own risk.";
}
