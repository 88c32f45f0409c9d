#include "app/VtxThread.h"

#include "app/ThreadFlag.h"
#include "base/StatusCodes.h"
#include "base/Trace.h"

namespace {

// The transport flags every burn runs with.
constexpr uint32_t kDownloadTransportFlags = 0x80;

}  // namespace

void CVtxThread::CReportWatch::PostStatus(uint32_t message, uint64_t wParam, int64_t lParam) {
  m_thread.Observe(message, wParam);
  if (message == kMsgPass || message == kMsgFail) m_endReports.fetch_add(1);
  m_downstream.PostStatus(message, wParam, lParam);
}

CVtxThread::CVtxThread(IVtxStation& station, IStatusTarget& reports)
    : m_reports(reports), m_station(station), m_watch(*this, reports) {}

void CVtxThread::Observe(uint32_t& message, uint64_t& wParam) {
  // Only the worker's own reports during a burn: the dialog reports on its thread too.
  if (!m_burnReports || std::this_thread::get_id() != m_thread.get_id()) return;
  // A step that gave up because the operator stopped the burn did not find a faulty camera:
  // the burn ends as stopped, whichever step it was in.
  if (message == kMsgFail && IsStopRequested()) wParam = kStoppedByTheOperator;
  if (!m_observer) return;
  if (message == kMsgAdvanceSerial) {
    m_observer->SerialUsed();
  } else if (message == kMsgPass || message == kMsgFail) {
    m_burnReports = false;
    m_observer->Ended(message, wParam, m_station.CameraIdentity());
  }
}

CVtxThread::~CVtxThread() {
  if (m_thread.joinable()) {
    PostQuit();
    m_thread.join();
  }
}

bool CVtxThread::Start() {
  if (m_running.load() || m_thread.joinable()) return false;
  SetStatusTarget(&m_watch);
  m_running.store(true);
  m_thread = std::thread([this] { Run(); });
  return true;
}

void CVtxThread::PostThreadMessage(CThreadMessage message) {
  {
    std::lock_guard lock(m_queueMutex);
    m_queue.push_back(std::move(message));
  }
  m_queueCv.notify_one();
}

void CVtxThread::Join() {
  if (m_thread.joinable()) m_thread.join();
}

bool CVtxThread::HasOpenCamera() const {
  std::lock_guard lock(m_cameraMutex);
  return !m_openCamera.empty();
}

std::string CVtxThread::OpenCameraIdentifier() const {
  std::lock_guard lock(m_cameraMutex);
  return m_openCamera;
}

void CVtxThread::PublishOpenCamera(std::string identifier) {
  std::lock_guard lock(m_cameraMutex);
  m_openCamera = std::move(identifier);
}

void CVtxThread::Run() {
  for (;;) {
    CThreadMessage message;
    {
      std::unique_lock lock(m_queueMutex);
      m_queueCv.wait(lock, [this] { return !m_queue.empty(); });
      message = std::move(m_queue.front());
      m_queue.pop_front();
    }
    if (message.id == kThreadQuit) break;
    Handle(message);
  }
  PublishOpenCamera({});
  m_running.store(false);
  // The end is reported last: it closes the dialog, which then releases the station.
  ReportStatus(kMsgWorkerEnded, 0, 0);
  SetStatusTarget(&m_reports);
}

void CVtxThread::Handle(const CThreadMessage& message) {
  switch (message.id) {
    case kThreadDownload:
      OnDownload();
      break;
    case kThreadGetDeviceInfo:
      m_station.GetDeviceInfo();
      break;
    case kThreadCheckImage:
      OnCheckImage(message.text);
      break;
    case kThreadListCameras:
      m_station.GetDeviceListForQuillmark();
      break;
    case kThreadRefindCamera:
      m_station.SelectCameraEntry(message.index, message.text);
      m_station.GetDeviceListAfterReset();
      break;
    case kThreadCloseCamera:
      m_station.CloseDevice();
      PublishOpenCamera({});
      break;
    default:
      break;
  }
}

void CVtxThread::OnDownload() {
  CTraceScope trace("CVtxThread::OnDownload", 1, 2);
  m_burnReports = true;
  m_station.BuildResetSettings();
  m_station.CloseDevice();
  PublishOpenCamera({});
  if (!m_station.OpenDeviceForMultiCamera()) {
    // Without a report the dialog would wait for the end of a burn that never began.
    TraceFailure(trace, "Dev_OpenDeviceForMultiCamera Fail");
    ReportStatus(kMsgFail, kDetectDeviceFail, 0);
    return;
  }
  PublishOpenCamera(m_station.OpenDeviceIdentifier());
  m_station.SetTransportFlags(kDownloadTransportFlags);

  const uint64_t endReports = m_watch.EndReports();
  const int result = m_station.Download();
  if (m_watch.EndReports() == endReports) {
    // An operation that returns without PASS or FAIL (one its handler does not support)
    // still ends the burn for the dialog, with the code it left behind.
    // The code it left behind counts only when it is a status code (the last progress value
    // is not).
    const int32_t code = GetErrorCode();
    ReportStatus(result ? kMsgPass : kMsgFail,
                 result ? kFirmwareUpdateSucceed
                        : (code >= int32_t(kNotSupport) ? uint32_t(code) : kNotSupport),
                 0);
  }
  m_burnReports = false;
  DebugTrace("End Download\n");
}

void CVtxThread::OnCheckImage(const std::string& imagePath) {
  CTraceScope trace("CVtxThread::OnCheckImage", 1, 2);
  m_station.SetImagePath(imagePath);
  const int result = m_station.CheckImage();
  if (result < 0) {
    ReportStatus(kMsgFail, kLoadFileDataFail, 0);
    return;
  }
  ReportStatus(kMsgImageChecked, uint64_t(result), 0);
}
