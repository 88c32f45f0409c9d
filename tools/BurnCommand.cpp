#include "tools/BurnCommand.h"

#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <optional>

#include "app/BurnSerialNumber.h"
#include "app/ImageSearch.h"
#include "app/MessageBox.h"
#include "app/QuillmarkStation.h"
#include "app/SerialNumberFile.h"
#include "app/StationBackends.h"
#include "app/ThreadFlag.h"
#include "app/ThreadMessage.h"
#include "app/VtxThread.h"
#include "base/Config.h"
#include "base/DebugLog.h"
#include "base/StationValues.h"
#include "base/StatusCodes.h"
#include "base/StatusOutput.h"
#include "base/StatusTable.h"
#include "base/Trace.h"
#include "platform/ProgramDirectory.h"
#include "sim/station/SimStation.h"

namespace {

constexpr const char* kNoImage = "Cannot find any veltrix FW file";
constexpr const char* kNoCamera = "No VX Camera";

// Ctrl-C asks the running burn to stop, as closing the dialog does; a second one ends the
// process (the handler is reset after the first). Set from the interrupt handler and from
// other threads, read by the burn loop: a lock-free atomic is safe for both.
std::atomic<int> g_interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free);

void OnInterrupt(int) { RequestBurnStop(); }

struct CBurnEvent {
  bool box = false;  // a message box of the station
  uint32_t message = 0;
  uint64_t wParam = 0;
  std::string text;
};

// The worker's reports and the station's boxes, in the order they were posted, for the
// command's own thread.
class CBurnInbox final : public IStatusTarget {
 public:
  void PostStatus(uint32_t message, uint64_t wParam, int64_t) override {
    Push({false, message, wParam, {}});
  }
  void PostBox(const std::string& text) { Push({true, 0, 0, text}); }

  // Waits (in real time: the worker runs on its own thread) until an event is there;
  // nullopt when none came in time.
  std::optional<CBurnEvent> Take(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    if (!m_cv.wait_for(lock, timeout, [this] { return !m_events.empty(); })) return std::nullopt;
    CBurnEvent event = std::move(m_events.front());
    m_events.pop_front();
    return event;
  }

 private:
  void Push(CBurnEvent event) {
    {
      std::lock_guard lock(m_mutex);
      m_events.push_back(std::move(event));
    }
    m_cv.notify_one();
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<CBurnEvent> m_events;
};

// Status lines, and on a terminal one progress line redrawn in place under them.
class CBurnOutput {
 public:
  CBurnOutput(FILE* out, bool bar) : m_out(out), m_bar(bar) {}

  void Line(const std::string& text) {
    if (m_barShown) std::fputs("\r\033[K", m_out);
    std::fprintf(m_out, "%s\n", text.c_str());
    if (m_barShown) DrawBar();
    std::fflush(m_out);
  }
  void Progress(uint64_t percent) {
    m_percent = int(std::min<uint64_t>(percent, 100));
    if (!m_bar || (m_percent == 0 && !m_barShown)) return;
    m_barShown = true;
    DrawBar();
    std::fflush(m_out);
  }
  void EndBar() {
    if (!m_barShown) return;
    std::fputs("\r\033[K", m_out);
    std::fflush(m_out);
    m_barShown = false;
  }

 private:
  void DrawBar() {
    constexpr int kWidth = 40;
    const int filled = m_percent * kWidth / 100;
    std::fprintf(m_out, "\r[%s%s] %3d%%", std::string(size_t(filled), '#').c_str(),
                 std::string(size_t(kWidth - filled), '.').c_str(), m_percent);
  }

  FILE* m_out;
  bool m_bar;
  bool m_barShown = false;
  int m_percent = 0;
};

// The boxes the serial-number file shows go to the output, and are counted.
class CLineBox final : public IMessageBox {
 public:
  explicit CLineBox(CBurnOutput& output) : m_output(output) {}
  void ShowMessage(const std::string& text) override {
    ++shown;
    m_output.Line(text);
  }
  int shown = 0;

 private:
  CBurnOutput& m_output;
};

// What start-up sets for a run of the burner, from the station's config.ini; undone at the end
// so that nothing of one run carries into the next in the same process.
class CBurnSettings {
 public:
  explicit CBurnSettings(const std::string& stationDir) {
    // Without config.ini every key has its default; one that cannot be read stops the run.
    m_problem = LoadConfigIni(stationDir + "/config.ini");
    if (!m_problem.empty()) return;
    if (ConfigInt("Debug Log", 0) != 0) m_capture = StartDebugLogCapture(stationDir + "/");
    InitLogSettings();
    SetIcIniType(ConfigInt("Ini Type", 0));
    const int32_t libType = ConfigInt("Lib Type", 0);
    SetTransportSelection(libType == 1 || libType == 2 ? libType : kTransportUsb);
  }
  ~CBurnSettings() {
    if (m_capture) StopDebugLogCapture();
    ConfigIni() = CIniFile();
  }
  CBurnSettings(const CBurnSettings&) = delete;
  CBurnSettings& operator=(const CBurnSettings&) = delete;
  // Why config.ini cannot be used; empty when it was read or is missing.
  const std::string& Problem() const { return m_problem; }

 private:
  bool m_capture = false;
  std::string m_problem;
};

class CBurnRun {
 public:
  CBurnRun(const CBurnRequest& request, CBurnOutput& output)
      : m_request(request), m_output(output), m_box(output) {}

  CBurnResult Run();

 private:
  // Handles the events as they come until one of `until` arrives, which is returned; the
  // worker's end (1042) ends the wait as well.
  CBurnEvent WaitFor(std::initializer_list<uint32_t> until);
  void Handle(const CBurnEvent& event);
  void Refused(const std::string& text) {
    m_result.statusText = text;
    m_output.Line(text);
  }
  // PASS or FAIL of the burn itself.
  void Ended(const CBurnEvent& event);
  std::string SerialNumberPath() const {
    return m_request.stationDir + "/" + kSerialNumberFileName;
  }

  const CBurnRequest& m_request;
  CBurnOutput& m_output;
  CLineBox m_box;
  CBurnSerialNumber m_serialNumber{SerialNumberPath(), m_box};
  CBurnInbox m_inbox;
  CThreadFlag m_flag;
  bool m_stopPosted = false;
  CBurnResult m_result;
};

CBurnEvent CBurnRun::WaitFor(std::initializer_list<uint32_t> until) {
  for (;;) {
    if (g_interrupted && !m_stopPosted) {
      m_stopPosted = true;
      m_flag.SetStopRequest(1);
      m_output.Line("Stop requested");
    }
    std::optional<CBurnEvent> event = m_inbox.Take(std::chrono::milliseconds(100));
    if (!event) continue;
    Handle(*event);
    if (event->box) continue;
    if (event->message == kMsgWorkerEnded) return *event;
    for (uint32_t message : until)
      if (event->message == message) return *event;
  }
}

void CBurnRun::Handle(const CBurnEvent& event) {
  if (event.box) {
    m_output.Line(event.text);
    return;
  }
  switch (event.message) {
    case kMsgProgress:
      m_output.Progress(event.wParam);
      break;
    case kMsgStatusText:
      if (event.wParam != 0) {
        if (const char* text = StatusText(uint32_t(event.wParam))) m_output.Line(text);
      }
      break;
    case kMsgAdvanceSerial: {
      // The write step succeeded: the number is used up, exactly as the dialog does it.
      m_result.serialAdvanced = m_serialNumber.Used() == SerialAdvance::kAdvanced;
      break;
    }
    default:
      break;
  }
}

void CBurnRun::Ended(const CBurnEvent& event) {
  m_output.EndBar();
  m_result.code = uint32_t(event.wParam);
  if (event.message == kMsgPass) {
    m_result.pass = true;
    m_result.statusText = "Firmware update finished";
  } else if (event.message == kMsgFail) {
    const char* text = StatusText(m_result.code);
    m_result.statusText = text ? text : "";
  } else {
    m_result.statusText = "The worker ended before the burn did";
  }
  m_output.Line(m_result.statusText);
}

CBurnResult CBurnRun::Run() {
  const std::string& dir = m_request.stationDir;
  if (const std::string problem = StationDirectoryProblem(dir); !problem.empty()) {
    Refused(problem);
    return m_result;
  }
  std::error_code ec;
  if (!std::filesystem::exists(dir + "/config.ini", ec))
    m_output.Line("note: " + dir +
                  " has no config.ini: every key has its default, and the "
                  "attached cameras are used");
  CBurnSettings settings(dir);
  if (!settings.Problem().empty()) {
    Refused(settings.Problem());
    return m_result;
  }

  // The station is built while the edition value is the configured one, as at start-up; the
  // burn runs as the serial-number burner.
  SetEditionValue(ConfigInt("Customize UI", 0));
  CQuillmarkStation station(dir);
  station.Station().InitStation();
  SetEditionValue(2);

  CStationBackends backends;
  std::string error;
  if (!backends.Open(ConfigIni(), dir, TransportSelection(), station.Station().Cam(), error)) {
    Refused(error);
    return m_result;
  }
  CSimStation* sim = backends.SimStation();
  if (sim) {
    for (const std::string& note : sim->Notes()) m_output.Line("note: " + note);
  }

  station.SetMessageBox([this](const std::string& text) { m_inbox.PostBox(text); });
  SetRunningThreadFlag(&m_flag);
  {
    CVtxThread worker(station, m_inbox);
    worker.Start();

    // The listing the dialog runs at its start: the remembered or the first camera that
    // opens is selected.
    station.GetDeviceListForQuillmark();
    CBurnEvent detect = WaitFor({kMsgDetect});
    const CCameraListSnapshot cameras = station.CameraList();
    std::optional<std::string> serial;
    std::string image;
    if (detect.message != kMsgDetect || detect.wParam != kCheckDeviceInfoSucceed ||
        cameras.selected < 0 || size_t(cameras.selected) >= cameras.entries.size()) {
      Refused(kNoCamera);
    } else {
      m_output.Line("Camera " + cameras.entries[size_t(cameras.selected)] + ", current SN " +
                    (cameras.manufacturer.empty() ? "N/A" : cameras.manufacturer));
      image = m_request.imagePath.empty() ? FindFirstImage(dir) : m_request.imagePath;
      if (image.empty()) Refused(kNoImage);
    }

    bool started = false;
    if (!image.empty()) {
      const std::filesystem::path absolute = std::filesystem::absolute(image, ec);
      if (!ec) image = absolute.string();
      m_output.Line("Image " + image);
      // The check a chosen image gets: it may rebuild the handler for the image's storage.
      worker.PostThreadMessage({kThreadCheckImage, -1, image});
      const CBurnEvent checked = WaitFor({kMsgImageChecked, kMsgFail});
      if (checked.message == kMsgFail || checked.message == kMsgWorkerEnded) {
        Ended(checked);
      } else if (const uint32_t refused = station.PrepareBurn(image); refused != 0) {
        Ended({false, kMsgFail, refused, {}});
      } else {
        if (g_interrupted) {
          // Ctrl-C before the burn began: nothing is written.
          Refused("Stopped before the burn began");
        } else if (!(serial = m_serialNumber.Begin(station.BurnMayAdvanceSerialNumber()))) {
          // Its box has said why.
          m_result.statusText = m_serialNumber.LastMessage();
        } else {
          started = true;
        }
      }
    }

    if (started) {
      station.SetSerialNumber(*serial);
      // Only serial flash and 16-bit-address EEPROM take the number into the image.
      const int32_t memoryType = station.Station().MemoryTypeCode();
      m_output.Line(
          "Serial number " + *serial +
          (memoryType == 0 || memoryType == 3 ? "" : " (not written: the image goes as loaded)"));
      if (sim && m_request.beforeBurn) m_request.beforeBurn(*sim);
      m_flag.SetStopRequest(0);
      m_output.Line("Begin to Download");
      worker.PostThreadMessage(kThreadDownload);
      Ended(WaitFor({kMsgPass, kMsgFail}));
      m_serialNumber.Ended();

      // As after the dialog's PASS or FAIL: the camera is closed and the cameras are listed
      // again, which shows what the camera now presents.
      m_flag.SetStopRequest(0);
      if (worker.IsRunning()) {
        worker.PostThreadMessage(kThreadCloseCamera);
        worker.PostThreadMessage(kThreadListCameras);
        const CBurnEvent listed = WaitFor({kMsgDetect});
        if (listed.message == kMsgDetect && listed.wParam == kCheckDeviceInfoSucceed) {
          m_result.currentSerialNumber = station.CameraList().manufacturer;
          m_output.Line("Current SN " + m_result.currentSerialNumber);
        }
      }
      if (sim && m_request.afterBurn) m_request.afterBurn(*sim);
    }

    if (worker.IsRunning()) {
      worker.PostQuit();
      WaitFor({kMsgWorkerEnded});
    }
    worker.Join();
  }
  // The worker has ended: the camera is the command's to close, before the backends go.
  station.CloseDevice();
  station.SetMessageBox({});
  SetStatusTarget(nullptr);
  SetRunningThreadFlag(nullptr);
  backends.Close();
  station.Station().ReleaseStation();
  return m_result;
}

int RunBurnCommand(int argc, char** argv) {
  static const option kOptions[] = {{"station", required_argument, nullptr, 's'},
                                    {"image", required_argument, nullptr, 'i'},
                                    {nullptr, 0, nullptr, 0}};
  CBurnRequest request;
  optind = 1;
  for (int c; (c = getopt_long(argc, argv, "s:i:", kOptions, nullptr)) != -1;) {
    switch (c) {
      case 's':
        request.stationDir = optarg;
        break;
      case 'i':
        request.imagePath = optarg;
        break;
      default:
        return UsageError(kBurnCommand, "unknown option");
    }
  }
  if (optind < argc) return UsageError(kBurnCommand, "takes no arguments besides its options");
  // A burn advances "serial number.txt" in the station: one that cannot be read and written
  // is refused before anything is touched.
  const std::string problem = request.stationDir.empty()
                                  ? ProgramDirectoryProblem()
                                  : StationDirectoryProblem(request.stationDir);
  if (!problem.empty()) {
    std::fprintf(stderr, "lumicarve burn: %s\n", problem.c_str());
    return 1;
  }
  if (request.stationDir.empty()) request.stationDir = ProgramDirectoryNoSlash();
  request.out = stdout;
  request.progressBar = ::isatty(STDOUT_FILENO) != 0;

  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  sigaction(SIGINT, &action, &previous);

  const CBurnResult result = RunBurn(request);
  sigaction(SIGINT, &previous, nullptr);
  std::printf("%s\n", result.pass ? "PASS" : "FAIL");
  return result.pass ? 0 : 1;
}

}  // namespace

const CSubcommand kBurnCommand = {
    "burn", "[--station DIR] [--image FILE]",
    "burn the station's selected camera as Start does; exit 0 on PASS, 1 on FAIL", RunBurnCommand};

void RequestBurnStop() { g_interrupted = 1; }

CBurnResult RunBurn(const CBurnRequest& request) {
  g_interrupted = 0;
  CBurnOutput output(request.out ? request.out : stdout, request.progressBar);
  return CBurnRun(request, output).Run();
}
