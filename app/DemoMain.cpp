// quillmark-demo: prepares the demo station, and runs one burn through the burner dialog
// without a window (for a machine with no display).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/DemoStation.h"
#include "app/QuillmarkDlg.h"
#include "app/QuillmarkStation.h"
#include "app/SerialNumberFile.h"
#include "app/StationBackends.h"
#include "base/Config.h"
#include "base/StationValues.h"
#include "base/Trace.h"

namespace {

// The dialog's controls written out as they change; its boxes as lines.
class CConsoleView final : public IQuillmarkView, public IMessageBox {
 public:
  // Holds a reference to the caller's pointer, not a copy, because the view must exist before the
  // dialog that takes it in its constructor. Until Burn sets that pointer, UpdateControls returns
  // without printing.
  explicit CConsoleView(CQuillmarkDlg*& dialog) : m_dialog(dialog) {}
  void UpdateControls() override {
    if (!m_dialog) return;
    const CQuillmarkControls& c = m_dialog->Controls();
    const std::string line =
        c.statusText + (c.resultText == "N/A" ? "" : "  [" + c.resultText + "]");
    // Controls can be reported again with the same text, so only a changed line is printed. An
    // empty status prints nothing but still replaces m_last, so the earlier line is printed again
    // if it returns.
    if (line != m_last && !c.statusText.empty()) std::printf("  %s\n", line.c_str());
    m_last = line;
  }
  std::optional<std::string> ChooseFirmwareFile() override { return std::nullopt; }
  void EndDialog() override {}
  void MessagesWaiting() override {}
  void ShowMessage(const std::string& text) override { std::printf("  [%s]\n", text.c_str()); }

 private:
  CQuillmarkDlg*& m_dialog;
  std::string m_last;
};

// Pumps the dialog on the calling thread until done holds. An arriving event resets the count, so
// the limit is on silence and not on total time: about 600 waits of 100 ms, a minute without an
// event, end in false.
bool PumpUntil(CQuillmarkDlg& dialog, bool (*done)(CQuillmarkDlg&)) {
  for (int idle = 0; idle < 600; ++idle) {
    dialog.PumpMessages();
    if (done(dialog)) return true;
    if (dialog.Inbox().WaitForEvent(std::chrono::milliseconds(100))) idle = 0;
  }
  return false;
}

// Reads through a new CSerialNumberFile so that the text shows the file as it is now. The box is
// silent because "(none)" alone reports a failed read.
std::string NextSerial(const std::string& station) {
  struct CQuiet final : IMessageBox {
    void ShowMessage(const std::string&) override {}
  } quiet;
  return CSerialNumberFile(station + "/" + kSerialNumberFileName, quiet)
      .LoadSerialNumber()
      .value_or("(none)");
}

// location: the camera to burn ("1-1.2"); empty: the one the dialog selects.
int Burn(const std::string& station, const std::string& location) {
  if (const std::string problem = LoadConfigIni(station + "/config.ini"); !problem.empty()) {
    std::fprintf(stderr, "quillmark-demo: %s\n", problem.c_str());
    return 1;
  }
  SetIcIniType(ConfigInt("Ini Type", 0));
  SetEditionValue(2);
  const int32_t libType = ConfigInt("Lib Type", 0);
  // Lib Type 1 and 2 pass through unchanged; other values, such as 0 or 7, select kTransportUsb.
  SetTransportSelection(libType == 1 || libType == 2 ? libType : kTransportUsb);

  CQuillmarkStation burner(station);
  CStationBackends backends;
  std::string error;
  if (!backends.Open(ConfigIni(), station, TransportSelection(), burner.Station().Cam(), error)) {
    std::fprintf(stderr, "quillmark-demo: %s\n", error.c_str());
    return 1;
  }
  std::printf("Station %s: next serial number %s\n", station.c_str(), NextSerial(station).c_str());
  burner.Station().InitStation();
  CQuillmarkDlg* shown = nullptr;
  CConsoleView console(shown);
  CQuillmarkDlg dialog(burner, console, console, station, backends.DialogMonitor());
  shown = &dialog;
  // Boxes raised by the station are queued here and reach the console only while the dialog is
  // pumped.
  burner.SetMessageBox([&dialog](const std::string& text) { dialog.Inbox().PostMessageBox(text); });

  dialog.OnInitDialog();
  bool ok = PumpUntil(dialog, [](CQuillmarkDlg& d) { return !d.IsBusy(); });
  const CQuillmarkControls& c = dialog.Controls();
  if (ok && !location.empty()) {
    // As the operator's choice in the camera list.
    const auto at = std::find(c.cameraPorts.begin(), c.cameraPorts.end(), location);
    if (at == c.cameraPorts.end()) {
      std::fprintf(stderr, "quillmark-demo: no camera at %s\n", location.c_str());
      // Clears ok instead of returning, so that the closing steps below still run.
      ok = false;
    } else if (int32_t(at - c.cameraPorts.begin()) != c.selectedCamera) {
      // With ports "1-1.1" and "1-1.2" and the first one selected, location "1-1.2" gives index 1.
      // The dialog must be idle again before startEnabled is read.
      dialog.OnCameraSelected(int32_t(at - c.cameraPorts.begin()));
      ok = PumpUntil(dialog, [](CQuillmarkDlg& d) { return !d.IsBusy(); });
    }
  }
  if (ok && c.startEnabled) {
    std::printf("Burning %s with %s\n",
                c.selectedCamera >= 0 ? c.cameras[size_t(c.selectedCamera)].c_str() : "?",
                c.firmwarePath.c_str());
    dialog.OnStart();
    ok = PumpUntil(dialog, [](CQuillmarkDlg& d) { return !d.IsBusy(); });
  }
  const bool pass = ok && c.resultText == "PASS";
  std::printf("Result: %s; current serial number %s; next serial number %s\n", c.resultText.c_str(),
              c.currentSerialNumber.c_str(), NextSerial(station).c_str());

  dialog.OnClose();
  // Ended is waited for before OnDestroy. The result is ignored: after a minute of silence the
  // teardown goes on regardless.
  PumpUntil(dialog, [](CQuillmarkDlg& d) { return d.Ended(); });
  dialog.OnDestroy();
  // The handler refers to dialog, which is destroyed before burner because it was declared later,
  // so it is removed while both still exist.
  burner.SetMessageBox({});
  burner.CloseDevice();
  return pass ? 0 : 1;
}

}  // namespace

// Exit codes: 0 for a prepared station or a PASS, 1 for a failure in either command, 2 for a
// command line that matches neither.
int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "prepare") == 0) {
    std::string error;
    if (!PrepareDemoStation(argv[2], error)) {
      std::fprintf(stderr, "quillmark-demo: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "burn") == 0)
    return Burn(argv[2], argc == 4 ? argv[3] : "");
  std::fprintf(stderr,
               "usage: quillmark-demo prepare DIR              write the demo station's missing "
               "files\n"
               "       quillmark-demo burn DIR [LOCATION]      one burn through the dialog, no "
               "window\n");
  return 2;
}
