#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/DemoStation.h"
#include "app/MessageBox.h"
#include "app/QuillmarkDlg.h"
#include "app/QuillmarkView.h"
#include "app/StationBackends.h"
#include "base/Config.h"
#include "base/IniFile.h"
#include "base/StationValues.h"
#include "tests/app/TempDirectory.h"

// Message boxes answered at once, and remembered.
class CRecordingMessageBox final : public IMessageBox {
 public:
  void ShowMessage(const std::string& text) override {
    shown.push_back(text);
    if (onShow) onShow(text);
  }
  // A question is recorded as "? " and its text, and answered with `answer`: by default yes,
  // as an operator who burns the same camera again.
  bool Ask(const std::string& text, const std::string&, const std::string&) override {
    shown.push_back("? " + text);
    return answer;
  }
  std::vector<std::string> shown;
  std::function<void(const std::string&)> onShow;
  bool answer = true;
};

// A window with nothing to draw: the dialog model alone.
class CHeadlessView final : public IQuillmarkView {
 public:
  void UpdateControls() override { ++updates; }
  std::optional<std::string> ChooseFirmwareFile() override { return chosenFile; }
  void EndDialog() override { ended = true; }
  void MessagesWaiting() override { ++wakes; }

  std::optional<std::string> chosenFile;
  int updates = 0;
  bool ended = false;
  std::atomic<int> wakes{0};
};

// Handles the dialog's messages until `done` holds; the worker's answers are waited for on
// the inbox, never by sleeping. False when they did not come.
inline bool PumpUntil(CQuillmarkDlg& dialog, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    dialog.PumpMessages();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    dialog.Inbox().WaitForEvent(std::chrono::milliseconds(50));
  }
}

// Until the dialog is idle and every message it holds is handled.
inline bool Settle(CQuillmarkDlg& dialog) {
  const bool idle = PumpUntil(dialog, [&] { return !dialog.IsBusy(); });
  dialog.PumpMessages();
  return idle;
}

// The demo station in `dir` with its config.ini loaded as start-up loads it, and the station's
// backends opened on it for `camera`. False, with `error`, when either could not be set up.
inline bool OpenDemoStation(const std::string& dir, CStationBackends& backends, CKvCam& camera,
                            std::string& error) {
  if (!PrepareDemoStation(dir, error)) return false;
  ConfigIni() = CIniFile(dir + "/config.ini");
  ConfigIni().Load();
  SetIcIniType(0);
  SetEditionValue(2);
  SetTransportSelection(kTransportUsb);
  return backends.Open(ConfigIni(), dir, kTransportUsb, camera, error);
}
inline bool OpenDemoStation(const CTempDirectory& dir, CStationBackends& backends, CKvCam& camera,
                            std::string& error) {
  return OpenDemoStation(dir.Dir(), backends, camera, error);
}
