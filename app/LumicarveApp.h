#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The process entry of quillmark: start-up, the choice between the command-line path and the
// burner dialog, and the exit with its exit code.
class CLumicarveApp {
 public:
  // arguments: the command line that follows the program name, one word per element.
  explicit CLumicarveApp(std::vector<std::string> arguments);
  virtual ~CLumicarveApp() = default;
  CLumicarveApp(const CLumicarveApp&) = delete;
  CLumicarveApp& operator=(const CLumicarveApp&) = delete;

  // Runs the whole job (the dialog, or the command-line path that does nothing) and always
  // returns false: nothing follows it but ExitInstance.
  bool InitInstance();
  // Tears everything down; the process exit code: 1 when a failure code is recorded, else 0.
  int ExitInstance();

 protected:
  // Start-up step 7 and exit step 1: the IC type catalogue, the platform information, the
  // command-line parser and the memory handler are built here (the memory handler while the
  // edition value still holds "Customize UI") and released again. The station code fills
  // these in; until then the station is empty.
  virtual void InitStation() {}
  virtual void ReleaseStation() {}

  // Path 0 of the transport: the start-up checks of the USB path and its in-use flag file;
  // false falls back to path 1. Released at exit when path 0 was chosen.
  virtual bool StartProxyService(int32_t debugLog);
  virtual void ReleaseProxyService() {}

  // Dialog mode: the burner dialog, run until the operator closes it. Without a dialog in
  // the build it ends at once, as the command-line path does.
  virtual void RunDialog();
  // Start-up cannot go on (the station directory cannot be used): tells the operator why, on
  // standard error, and where a dialog would have opened, also where the operator looks.
  virtual void ReportStartupProblem(const std::string& problem, bool dialogMode);

 private:
  // Empty when config.ini was read or is missing; else why it cannot be used.
  std::string InitConfigFile();
  void InitLogSettings();
  void SelectTransport();
  void RunCommandLine();

  std::vector<std::string> m_arguments;
  // The station directory or its config.ini could not be used: nothing was read or started.
  bool m_stationUnusable = false;
  // --version or --help: printed, nothing else done.
  bool m_informationOnly = false;
};

// True when the command line opens the dialog: empty, or exactly "/forcerestart" in any case.
bool IsDialogCommandLine(const std::vector<std::string>& arguments);

// "--version" or "--help" (or "-h") alone: the text quillmark prints before it ends with exit
// status 0. nullopt for any other command line, which ends at once as before.
std::optional<std::string> InformationText(const std::vector<std::string>& arguments);

// The build's file version ("2.65.0"): what --version prints and the unit records name.
const char* ProgramFileVersion();

// The four characters of the program version text from a file version: its 1st character,
// ".", its 3rd and its 4th ("2.65.9600.0" gives "2.65"); empty for an empty version.
std::string MakeProgramVersionText(std::string_view fileVersion);
