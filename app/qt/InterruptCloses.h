#pragma once

#include <QObject>
#include <csignal>

class QSocketNotifier;
class QWidget;

// Ctrl-C in the terminal that started quillmark closes the dialog as its close box does: a
// running burn stops at its next step and the program ends once the camera work has ended. A
// second Ctrl-C ends the program at once. Installed for the lifetime of the object.
class CInterruptCloses final : public QObject {
 public:
  explicit CInterruptCloses(QWidget& window);
  ~CInterruptCloses() override;
  CInterruptCloses(const CInterruptCloses&) = delete;
  CInterruptCloses& operator=(const CInterruptCloses&) = delete;

 private:
  QWidget& m_window;
  int m_fds[2] = {-1, -1};
  QSocketNotifier* m_notifier = nullptr;
  struct sigaction m_previous {};
  bool m_installed = false;
};
