#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/LumicarveApp.h"

class CQuillmarkStation;

// The whole run of quillmark: arguments is the command line after the program name; the
// process exit code. A station that cannot be used is explained (in a box where a dialog
// would have opened) before it ends.
int QuillmarkMain(std::vector<std::string> arguments);

// quillmark with its station and its dialog: the station objects are built at start-up, the
// camera layer's backends (real, or the simulated station config.ini selects) are opened for
// the dialog's run once the transport path is chosen.
class CQuillmarkApp final : public CLumicarveApp {
 public:
  explicit CQuillmarkApp(std::vector<std::string> arguments);
  ~CQuillmarkApp() override;

 protected:
  void InitStation() override;
  void ReleaseStation() override;
  void RunDialog() override;
  void ReportStartupProblem(const std::string& problem, bool dialogMode) override;

 private:
  std::unique_ptr<CQuillmarkStation> m_station;
};
