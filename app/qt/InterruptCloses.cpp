#include "app/qt/InterruptCloses.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QWidget>

namespace {

// The one place a signal handler may write to: the socket the dialog's thread watches.
volatile sig_atomic_t s_writeFd = -1;

void OnInterrupt(int) {
  const int fd = s_writeFd;
  if (fd < 0) return;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
}

}  // namespace

CInterruptCloses::CInterruptCloses(QWidget& window) : m_window(window) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, m_fds) != 0) return;
  m_notifier = new QSocketNotifier(m_fds[1], QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, [this] {
    char byte;
    while (::read(m_fds[1], &byte, 1) > 0) {
    }
    m_window.close();
  });
  s_writeFd = m_fds[0];
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // The handler is taken once: the second Ctrl-C has the default effect again.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  m_installed = ::sigaction(SIGINT, &action, &m_previous) == 0;
}

CInterruptCloses::~CInterruptCloses() {
  if (m_installed) ::sigaction(SIGINT, &m_previous, nullptr);
  s_writeFd = -1;
  delete m_notifier;
  for (int fd : m_fds)
    if (fd >= 0) ::close(fd);
}
