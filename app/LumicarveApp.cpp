#include "app/LumicarveApp.h"

#include <strings.h>

#include <sys/stat.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/Config.h"
#include "base/DebugLog.h"
#include "base/StationValues.h"
#include "base/StatusOutput.h"
#include "base/Trace.h"
#include "platform/ProgramDirectory.h"

#ifndef LUMICARVE_FILE_VERSION
#define LUMICARVE_FILE_VERSION ""
#endif

namespace {

// On Linux the read-only attribute is the owner's write bit; the file is written back at exit.
void ClearReadOnly(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0)
    chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
}

}  // namespace

bool IsDialogCommandLine(const std::vector<std::string>& arguments) {
  return arguments.empty() ||
         (arguments.size() == 1 && strcasecmp(arguments[0].c_str(), "/forcerestart") == 0);
}

const char* ProgramFileVersion() { return LUMICARVE_FILE_VERSION; }

std::optional<std::string> InformationText(const std::vector<std::string>& arguments) {
  if (arguments.size() != 1) return std::nullopt;
  CLI::App app("Quillmark: the serial-number burner dialog of the station.", "quillmark");
  app.get_formatter()->column_width(26);
  app.set_version_flag("--version", std::string("quillmark ") + ProgramFileVersion(),
                       "print the program's version and exit");
  app.set_help_flag("-h,--help", "print this help and exit");
  app.footer(
      "With no argument, or with /forcerestart, quillmark opens the burner dialog for\n"
      "the station directory (LUMICARVE_STATION, else its own). Any other command line\n"
      "ends at once.\n");
  try {
    app.parse(std::vector<std::string>(arguments.rbegin(), arguments.rend()));
  } catch (const CLI::CallForHelp&) {
    return app.help();
  } catch (const CLI::CallForVersion&) {
    return app.version() + "\n";
  } catch (const CLI::ParseError&) {
  }
  return std::nullopt;
}

std::string MakeProgramVersionText(std::string_view fileVersion) {
  if (fileVersion.empty()) return {};
  std::string text(1, fileVersion[0]);
  text += '.';
  if (fileVersion.size() > 2) text += fileVersion[2];
  if (fileVersion.size() > 3) text += fileVersion[3];
  return text;
}

CLumicarveApp::CLumicarveApp(std::vector<std::string> arguments)
    : m_arguments(std::move(arguments)) {}

bool CLumicarveApp::InitInstance() {
  // Asked for the version or the help, quillmark answers wherever it was started.
  if (const std::optional<std::string> text = InformationText(m_arguments)) {
    std::fputs(text->c_str(), stdout);
    std::fflush(stdout);
    m_informationOnly = true;
    return false;
  }
  // A station that cannot be read or written would lose config.ini and the serial numbers:
  // say which directory it is and stop before anything is read from it.
  const std::string problem = ProgramDirectoryProblem();
  if (!problem.empty()) {
    ReportStartupProblem(problem, IsDialogCommandLine(m_arguments));
    m_stationUnusable = true;
    SetErrorCode(1);
    return false;
  }

  // A config.ini that exists but cannot be read would have the burns run on the defaults.
  if (const std::string configProblem = InitConfigFile(); !configProblem.empty()) {
    ReportStartupProblem(configProblem, IsDialogCommandLine(m_arguments));
    m_stationUnusable = true;
    SetErrorCode(1);
    return false;
  }

  if (ConfigInt("Debug Log", 0) != 0) StartDebugLogCapture(ProgramDirectory());

  InitLogSettings();

  CLogSettings& log = LogSettings();
  std::memset(log.versionText, 0, sizeof(log.versionText));
  std::string version = MakeProgramVersionText(LUMICARVE_FILE_VERSION);
  std::memcpy(log.versionText, version.data(),
              std::min(version.size(), sizeof(log.versionText) - 1));

  SetEditionValue(ConfigInt("Customize UI", 0));
  SetIcIniType(ConfigInt("Ini Type", 0));

  ReleaseStation();
  InitStation();

  SelectTransport();

  SetEditionValue(2);

  CTraceScope trace("CLumicarveApp::InitInstance");
  if (IsDialogCommandLine(m_arguments)) {
    RunDialog();
  } else {
    RunCommandLine();
  }
  return false;
}

std::string CLumicarveApp::InitConfigFile() {
  const std::string path = ProgramDirectory() + "config.ini";
  // Only a file that could be read is made writable: a refused one stays as it was.
  std::string problem = LoadConfigIni(path);
  if (problem.empty()) ClearReadOnly(path);
  return problem;
}

void CLumicarveApp::InitLogSettings() {
  ::InitLogSettings();
  ClearReadOnly(ProgramDirectory() + "Lumicarve.log");
}

void CLumicarveApp::SelectTransport() {
  switch (ConfigInt("Lib Type", 0)) {
    case 0:
      SetTransportSelection(StartProxyService(ConfigInt("Debug Log", 0)) ? kTransportUsb
                                                                         : kTransportExtensionUnit);
      break;
    case 1:
      SetTransportSelection(kTransportExtensionUnit);
      break;
    case 2:
      // The camera stack of this platform has no older and newer form to choose between.
      SetTransportSelection(kTransportExtensionUnit2);
      break;
    default:
      break;
  }
}

bool CLumicarveApp::StartProxyService(int32_t /*debugLog*/) { return true; }

// This edition's command-line parser accepts no option: no camera is touched and no file is
// written; the process ends through ExitInstance.
void CLumicarveApp::RunCommandLine() {
  CTraceScope trace("CLumicarveApp::RunCommandLine");
  std::string line;
  for (const std::string& word : m_arguments) line += (line.empty() ? "" : " ") + word;
  TraceLine(trace, "no option in \"%s\": nothing to do\n", line.c_str());
}

void CLumicarveApp::ReportStartupProblem(const std::string& problem, bool /*dialogMode*/) {
  std::fprintf(stderr, "quillmark: %s\n", problem.c_str());
}

void CLumicarveApp::RunDialog() {
  CTraceScope trace("CLumicarveApp::RunDialog");
  TraceLine(trace, "no burner dialog in this build\n");
}

int CLumicarveApp::ExitInstance() {
  if (m_informationOnly) return 0;
  if (m_stationUnusable) return 1;  // nothing was started, and nothing is written back

  {
    CTraceScope trace("CLumicarveApp::ExitInstance");
    ReleaseStation();
    if (TransportSelection() == kTransportUsb) ReleaseProxyService();
  }

  // Stopped whenever it runs, even if "Debug Log" was changed during the run: the capture
  // owns the file until it ends. The wait for it is bounded.
  StopDebugLogCapture();

  // A file whose load stopped at a non-printable first character is left as the operator
  // wrote it; saving the part that was read would lose the rest.
  CIniFile& config = ConfigIni();
  if (config.LoadedCompletely() && !config.Save())
    std::fprintf(stderr, "Cannot save %s\n", config.GetPath().c_str());
  config = CIniFile();

  if (GetErrorCode() != 0) {
    SetErrorCode(1);
    return 1;
  }
  return 0;
}
