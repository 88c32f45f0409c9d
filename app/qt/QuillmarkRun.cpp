/*
 * Starts the Qt side of the program. Both entry points look for a display first and return false
 * without creating any Qt object when there is none; otherwise they make a QApplication only if
 * the process has none. The dialog run brackets the modal loop with InitDialog and Destroy.
 */
#include "app/qt/QuillmarkRun.h"

#include <QApplication>
#include <cstdlib>
#include <memory>

#include "app/QuillmarkStation.h"
#include "app/qt/InterruptCloses.h"
#include "app/qt/QtMessageBox.h"
#include "app/qt/QuillmarkWindow.h"

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

bool ShowStartupMessage(const std::string& text) {
  if (!HasDisplay()) return false;
  static int argc = 1;
  static char name[] = "quillmark";
  static char* argv[] = {name, nullptr};
  std::unique_ptr<QApplication> application;
  if (!QApplication::instance()) application = std::make_unique<QApplication>(argc, argv);
  CQtMessageBox(nullptr).ShowMessage(text);
  return true;
}

bool RunQuillmarkDialog(CQuillmarkStation& station, const std::string& programDirectory,
                        IDeviceMonitor* monitor) {
  if (!HasDisplay()) return false;
  // QApplication refers to argc and argv for as long as it lives, so they are static rather than
  // locals.
  static int argc = 1;
  static char name[] = "quillmark";
  static char* argv[] = {name, nullptr};
  std::unique_ptr<QApplication> application;
  if (!QApplication::instance()) application = std::make_unique<QApplication>(argc, argv);

  CQuillmarkWindow window(station, programDirectory, monitor);
  // The station's own boxes come from the worker: the dialog shows them on its thread.
  station.SetMessageBox(
      [&window](const std::string& text) { window.Model().Inbox().PostMessageBox(text); });
  window.InitDialog();
  const CInterruptCloses interrupt(window);
  window.exec();
  window.Destroy();
  // The callback holds a reference to window, so it is replaced before window goes out of scope.
  station.SetMessageBox({});
  return true;
}
