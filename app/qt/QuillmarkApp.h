#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/LumicarveApp.h"

class CQuillmarkStation;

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
