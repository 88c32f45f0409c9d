#include "app/qt/QuillmarkApp.h"

#include <cstdio>

#include "app/QuillmarkStation.h"
#include "app/StationBackends.h"
#include "app/qt/QuillmarkRun.h"
#include "base/Config.h"
#include "base/StationValues.h"
#include "base/StatusOutput.h"
#include "base/Trace.h"
#include "platform/ProgramDirectory.h"

int QuillmarkMain(std::vector<std::string> arguments) {
  CQuillmarkApp app(std::move(arguments));
  app.InitInstance();
  return app.ExitInstance();
}

CQuillmarkApp::CQuillmarkApp(std::vector<std::string> arguments)
    : CLumicarveApp(std::move(arguments)) {}

CQuillmarkApp::~CQuillmarkApp() = default;

void CQuillmarkApp::InitStation() {
  if (!m_station) m_station = std::make_unique<CQuillmarkStation>(ProgramDirectory());
  m_station->Station().InitStation();
}

void CQuillmarkApp::ReleaseStation() {
  if (m_station) m_station->Station().ReleaseStation();
  m_station.reset();
}

// Started from the desktop menu, standard error reaches nobody: the operator gets a box.
void CQuillmarkApp::ReportStartupProblem(const std::string& problem, bool dialogMode) {
  CLumicarveApp::ReportStartupProblem(problem, dialogMode);
  if (dialogMode) ShowStartupMessage("Quillmark cannot start: " + problem + ".");
}

void CQuillmarkApp::RunDialog() {
  CTraceScope trace("CQuillmarkApp::RunDialog");
  if (!m_station) return;
  // A config.ini cut short would otherwise run the station on defaults without a word.
  if (const std::string note = ConfigStopNote(ConfigIni()); !note.empty()) {
    std::fprintf(stderr, "quillmark: %s\n", note.c_str());
    DebugTrace("%s\n", note.c_str());
    ShowStartupMessage(note + ".");
  }
  if (!HasDisplay()) {
    std::fprintf(stderr,
                 "quillmark: no display for the burner dialog: start it in a desktop session, "
                 "or burn without the dialog with \"lumicarve burn\"\n");
    TraceLine(trace, "no display\n");
    return;
  }
  CStationBackends backends;
  std::string error;
  if (!backends.Open(ConfigIni(), ProgramDirectoryNoSlash(), TransportSelection(),
                     m_station->Station().Cam(), error)) {
    TraceFailure(trace, error.c_str());
    // The station's cameras cannot be reached: as for a station directory that cannot be used.
    ReportStartupProblem(error, true);
    SetErrorCode(1);
    return;
  }
  RunQuillmarkDialog(*m_station, ProgramDirectory(), backends.DialogMonitor());
  // The handler's camera belongs to the backends: it is closed before they go.
  m_station->CloseDevice();
}
