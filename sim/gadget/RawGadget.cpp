/*
 * Drives one raw_gadget descriptor through ioctls. Open must succeed first; Fetch then hands over
 * a SETUP packet, which is answered with Write, Read or Stall before the next one is fetched.
 * Write and Read share Io, which wraps the caller's bytes in the kernel's transfer structure.
 * Failures after opening leave their text in m_lastError, while Open reports through its own
 * argument.
 */
#include "sim/gadget/RawGadget.h"

#include <fcntl.h>
#include <linux/usb/raw_gadget.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

bool CRawGadget::Open(const std::string& driver, const std::string& device, std::string& error) {
  Close();
  m_fd = ::open("/dev/raw-gadget", O_RDWR | O_CLOEXEC);
  if (m_fd < 0) {
    error = std::string("cannot open /dev/raw-gadget: ") + std::strerror(errno);
    return false;
  }
  usb_raw_init init{};
  // Copying one byte less than the field into the zeroed struct keeps a terminating NUL; longer
  // names are cut.
  std::strncpy(reinterpret_cast<char*>(init.driver_name), driver.c_str(), UDC_NAME_LENGTH_MAX - 1);
  std::strncpy(reinterpret_cast<char*>(init.device_name), device.c_str(), UDC_NAME_LENGTH_MAX - 1);
  init.speed = USB_SPEED_HIGH;
  if (::ioctl(m_fd, USB_RAW_IOCTL_INIT, &init) < 0 || ::ioctl(m_fd, USB_RAW_IOCTL_RUN, 0) < 0) {
    // The text is built before Close, whose own system call could change errno.
    error = "cannot run a gadget on " + device + ": " + std::strerror(errno);
    Close();
    return false;
  }
  return true;
}

void CRawGadget::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

CRawGadget::Event CRawGadget::Fetch(usb_ctrlrequest& request) {
  // The event header followed by room for its data (a SETUP packet at most).
  alignas(usb_raw_event) uint8_t buffer[sizeof(usb_raw_event) + sizeof(usb_ctrlrequest)] = {};
  auto* event = reinterpret_cast<usb_raw_event*>(buffer);
  // Tells the kernel how much room follows the header.
  event->length = sizeof(usb_ctrlrequest);
  if (::ioctl(m_fd, USB_RAW_IOCTL_EVENT_FETCH, event) < 0) {
    if (errno == EINTR) return Event::kInterrupted;
    m_lastError = std::string("event fetch: ") + std::strerror(errno);
    return Event::kFailed;
  }
  if (event->type == USB_RAW_EVENT_CONNECT) return Event::kConnect;
  // Other event types look like a signal to the caller: nothing to answer, `request` untouched.
  if (event->type != USB_RAW_EVENT_CONTROL) return Event::kInterrupted;
  std::memcpy(&request, event->data, sizeof request);
  return Event::kControl;
}

bool CRawGadget::Io(unsigned long ioctlRequest, uint8_t* data, uint16_t length, const char* what) {
  std::vector<uint8_t> buffer(sizeof(usb_raw_ep_io) + length);
  auto* io = reinterpret_cast<usb_raw_ep_io*>(buffer.data());
  io->ep = 0;
  io->length = length;
  // Named from the program's side: `out` data goes to the host, which USB calls an IN transfer.
  const bool out = ioctlRequest == USB_RAW_IOCTL_EP0_WRITE;
  if (out && length) std::memcpy(io->data, data, length);
  int r;
  do {
    r = ::ioctl(m_fd, ioctlRequest, io);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    m_lastError = std::string(what) + ": " + std::strerror(errno);
    return false;
  }
  // The ioctl returns the byte count. If 10 of 64 arrive, 10 are copied and the rest of `data`
  // stays as it was.
  if (!out && length) std::memcpy(data, io->data, std::min<size_t>(size_t(r), length));
  return true;
}

bool CRawGadget::Write(const uint8_t* data, uint16_t length) {
  // The cast is sound because Io only reads from `data` for this ioctl.
  return Io(USB_RAW_IOCTL_EP0_WRITE, const_cast<uint8_t*>(data), length, "ep0 write");
}

bool CRawGadget::Read(uint8_t* data, uint16_t length) {
  return Io(USB_RAW_IOCTL_EP0_READ, data, length, "ep0 read");
}

bool CRawGadget::Stall() {
  if (::ioctl(m_fd, USB_RAW_IOCTL_EP0_STALL, 0) < 0) {
    m_lastError = std::string("ep0 stall: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool CRawGadget::Configure() {
  // Current draw is set only once this succeeds.
  if (::ioctl(m_fd, USB_RAW_IOCTL_CONFIGURE, 0) < 0) {
    m_lastError = std::string("configure: ") + std::strerror(errno);
    return false;
  }
  ::ioctl(m_fd, USB_RAW_IOCTL_VBUS_DRAW, 250);
  return true;
}
