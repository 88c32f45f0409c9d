/*
 * Watches udev for video-control interfaces that come and go and reports each change. Start opens
 * the monitor and an eventfd, sets the callback and launches a thread; Run waits on both
 * descriptors and passes device events to OnDevice, which builds the change and delivers it. Stop
 * wakes the thread through the eventfd and joins it before tearing down what it uses, after which
 * Start can be called again.
 */
#include "platform/linux/UdevDeviceMonitor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/SystemError.h"
#include "platform/linux/UdevCameraFunction.h"

namespace {
// Null or a value above 255 gives 0.
uint8_t Number(const char* text) {
  if (!text) return 0;
  unsigned long v = std::strtoul(text, nullptr, 10);
  return v <= 255 ? uint8_t(v) : 0;
}
}  // namespace

CUdevDeviceMonitor::~CUdevDeviceMonitor() { Stop(); }

uint32_t CUdevDeviceMonitor::Start(Callback onChange) {
  // The thread stays joinable until Stop joins it, so a second Start needs a Stop first.
  if (m_thread.joinable()) return kSysBusy;
  m_udev.reset(udev_new());
  if (!m_udev) return SystemErrorFromErrno(errno ? errno : ENOMEM);
  m_monitor.reset(udev_monitor_new_from_netlink(m_udev.get(), "udev"));
  if (!m_monitor ||
      udev_monitor_filter_add_match_subsystem_devtype(m_monitor.get(), "usb", "usb_interface") <
          0 ||
      udev_monitor_enable_receiving(m_monitor.get()) < 0) {
    m_monitor.reset();
    m_udev.reset();
    return kSysGenFailure;
  }
  m_stopFd = eventfd(0, EFD_CLOEXEC);
  if (m_stopFd < 0) {
    // Saved first, because the resets below may change errno.
    int err = errno;
    m_monitor.reset();
    m_udev.reset();
    return SystemErrorFromErrno(err);
  }
  // Set before the thread starts, so that the first event already finds the callback.
  SetCallback(std::move(onChange));
  m_thread = std::thread(&CUdevDeviceMonitor::Run, this, udev_monitor_get_fd(m_monitor.get()));
  return kSysOk;
}

// Does nothing when not started. It must not run on the monitor thread, which cannot join itself.
void CUdevDeviceMonitor::Stop() {
  if (!m_thread.joinable()) return;
  uint64_t one = 1;
  if (::write(m_stopFd, &one, sizeof one) < 0) {
    // An eventfd write fails only on counter overflow, which a stop never reaches.
  }
  m_thread.join();
  SetCallback(nullptr);
  ::close(m_stopFd);
  m_stopFd = -1;
  m_monitor.reset();
  m_udev.reset();
  m_known.clear();
}

void CUdevDeviceMonitor::Run(int monitorFd) {
  pollfd fds[2] = {{monitorFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
  for (;;) {
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Tested before the monitor, so device events still waiting are dropped once a stop is
    // requested.
    if (fds[1].revents) return;
    if (fds[0].revents & POLLIN) {
      UdevDevicePtr dev(udev_monitor_receive_device(m_monitor.get()));
      if (dev) OnDevice(dev.get());
    }
  }
}

void CUdevDeviceMonitor::OnDevice(udev_device* dev) {
  const char* action = udev_device_get_action(dev);
  if (!action || !IsCameraFunctionInterface(dev)) return;
  DeviceChange change;
  change.identifier = udev_device_get_syspath(dev);
  if (!ParseInterfaceName(udev_device_get_sysname(dev), change.locationPath,
                          change.interfaceNumber))
    return;

  if (std::strcmp(action, "add") == 0 || std::strcmp(action, "bind") == 0) {
    change.kind = DeviceChange::kArrived;
    if (udev_device* usb =
            udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_device")) {
      change.busNumber = Number(udev_device_get_sysattr_value(usb, "busnum"));
      change.deviceNumber = Number(udev_device_get_sysattr_value(usb, "devnum"));
    }
    // Kept for the removal event, when the numbers can no longer be read from sysfs. A "bind"
    // after an "add" overwrites the entry and is delivered as a further arrival.
    m_known[change.identifier] = change;
  } else if (std::strcmp(action, "remove") == 0) {
    change.kind = DeviceChange::kRemoved;
    auto known = m_known.find(change.identifier);
    // A camera that was there before Start, with no event since, has no entry; its removal is
    // still delivered, without numbers filled in here.
    if (known != m_known.end()) {
      change.busNumber = known->second.busNumber;
      change.deviceNumber = known->second.deviceNumber;
      m_known.erase(known);
    }
  } else {
    return;  // "change", "unbind" (a claim of the interface), "move"
  }
  Deliver(change);
}

std::unique_ptr<IDeviceMonitor> CreateDeviceMonitor() {
  return std::make_unique<CUdevDeviceMonitor>();
}
