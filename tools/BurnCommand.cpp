#include "tools/BurnCommand.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>

#include "app/ImageSearch.h"
#include "app/MessageBox.h"
#include "app/QuillmarkStation.h"
#include "app/SerialNumberFile.h"
#include "app/StationBackends.h"
#include "app/ThreadFlag.h"
#include "app/ThreadMessage.h"
#include "app/UnitBurnRecord.h"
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
  // The camera of --camera made the selected one; false with the refusal given.
  bool SelectCamera(CQuillmarkStation& station, CVtxThread& worker);
  // The re-burn guard: refused unless --keep-serial.
  bool Reburn(const std::string& text);

  const CBurnRequest& m_request;
  CBurnOutput& m_output;
  CLineBox m_box;
  CUnitBurnRecord m_units{m_request.stationDir, m_box};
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

bool CBurnRun::SelectCamera(CQuillmarkStation& station, CVtxThread& worker) {
  const std::string& wanted = m_request.camera;
  if (wanted.empty()) return true;
  CCameraList& list = station.Station().CameraList();
  const std::vector<std::string> locations = list.Locations();
  const bool isIndex = wanted.find_first_not_of("0123456789") == std::string::npos;
  int entry = -1;
  for (int e = 0; e < list.Count() && entry < 0; ++e) {
    if (isIndex ? std::to_string(list.CameraIndexOf(e)) == wanted
                : size_t(e) < locations.size() && locations[size_t(e)] == wanted)
      entry = e;
  }
  if (entry < 0) {
    Refused("No camera " + wanted + " on this station that opens: lumicarve list shows them");
    return false;
  }
  if (entry == list.Current()) return true;
  // As the dialog's choice of a list entry: the camera is found again at its port.
  const std::string text = list.Texts()[size_t(entry)];
  worker.PostThreadMessage({kThreadRefindCamera, entry, text});
  const CBurnEvent found = WaitFor({kMsgDetect});
  if (found.message != kMsgDetect || found.wParam != kCheckDeviceInfoSucceed ||
      list.Current() != entry) {
    Refused("Camera " + wanted + " cannot be opened");
    return false;
  }
  return true;
}

bool CBurnRun::Reburn(const std::string& text) {
  m_output.Line(text);
  m_output.Line("Refused: give --keep-serial to keep the unit's serial and burn the image again.");
  return false;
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
  // Without the unit database nothing is burned: its message names the file and what to do.
  if (!m_units.Open()) {
    m_result.statusText = m_units.LastMessage();
    return m_result;
  }
  m_units.SetLaterBox([this](const std::string& text) { m_inbox.PostBox(text); });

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
  station.SetTagWriteRecorder([this] { return m_units.TagWriteGoesOut(); });
  SetRunningThreadFlag(&m_flag);
  {
    CVtxThread worker(station, m_inbox);
    worker.SetBurnObserver(&m_units);
    worker.Start();

    // The listing the dialog runs at its start: the remembered or the first camera that
    // opens is selected.
    station.GetDeviceListForQuillmark();
    CBurnEvent detect = WaitFor({kMsgDetect});
    std::optional<std::string> serial;
    std::string image;
    const bool found = detect.message == kMsgDetect && detect.wParam == kCheckDeviceInfoSucceed;
    if (!found) Refused(kNoCamera);
    const bool selected = found && SelectCamera(station, worker);
    const CCameraListSnapshot cameras = station.CameraList();
    if (!selected) {
      // The refusal has been given.
    } else if (cameras.selected < 0 || size_t(cameras.selected) >= cameras.entries.size()) {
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
        // What is wrong with the image comes before the status line.
        while (std::optional<CBurnEvent> box = m_inbox.Take(std::chrono::milliseconds(0)))
          Handle(*box);
        Ended({false, kMsgFail, refused, {}});
      } else {
        if (g_interrupted) {
          // Ctrl-C before the burn began: nothing is written.
          Refused("Stopped before the burn began");
        } else {
          CBurnStart start = station.BurnStart(image);
          start.keepSerial = m_request.keepSerial;
          serial = m_units.Begin(start, [this](const std::string& text) { return Reburn(text); });
          if (serial) {
            started = true;
          } else {
            // Its box has said why.
            m_result.statusText = m_units.LastMessage();
          }
        }
      }
    }

    if (started) {
      station.SetSerialNumber(*serial);
      m_result.serial = *serial;
      // Only serial flash and 16-bit-address EEPROM take a number into the image.
      m_output.Line(serial->empty() ? "Serial number: none (not written: the image goes as loaded)"
                                    : "Serial number " + *serial);
      if (sim && m_request.beforeBurn) m_request.beforeBurn(*sim);
      m_flag.SetStopRequest(0);
      m_output.Line("Begin to Download");
      worker.PostThreadMessage(kThreadDownload);
      // The worker recorded the end in the unit database before it reported it.
      Ended(WaitFor({kMsgPass, kMsgFail}));
      m_result.serialState = m_units.LastSerialState();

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
  station.SetTagWriteRecorder({});
  SetStatusTarget(nullptr);
  SetRunningThreadFlag(nullptr);
  backends.Close();
  station.Station().ReleaseStation();
  return m_result;
}

int RunBurnCommand(CBurnRequest request) {
  // A burn records its unit in the station: one that cannot be read and written is refused
  // before anything is touched.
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

std::function<int()> DefineBurn(CLI::App& sub) {
  auto request = std::make_shared<CBurnRequest>();
  sub.add_option("--station", request->stationDir, "the station directory (default: its own)")
      ->type_name("DIR");
  sub.add_option("--image", request->imagePath, "the image (default: the first *.vxf)")
      ->type_name("FILE");
  sub.add_option("--camera", request->camera, "the camera: its # in list, or its location")
      ->type_name("INDEX|LOCATION");
  sub.add_flag("--keep-serial", request->keepSerial,
               "burn a unit this station passed again, with its serial");
  sub.footer("Exit status: 0 PASS, 1 FAIL or refused, 2 a wrong command line.\n");
  return [request] { return RunBurnCommand(*request); };
}

}  // namespace

const CSubcommand kBurnCommand = {"burn", "burn one camera as Start does (exit 0 PASS, 1 FAIL)",
                                  DefineBurn};

void RequestBurnStop() { g_interrupted = 1; }

CBurnResult RunBurn(const CBurnRequest& request) {
  g_interrupted = 0;
  CBurnOutput output(request.out ? request.out : stdout, request.progressBar);
  return CBurnRun(request, output).Run();
}
