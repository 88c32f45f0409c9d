/*
 * Emulates one USB device node behind umockdev's handle-ioctl signal. OnIoctl passes each ioctl to
 * Handle, which picks a method by request code. Submit runs a control URB to its end and queues it
 * in m_done, or parks it in m_pending when the device timed out. Reap hands out the front of
 * m_done, and Discard is what moves a parked URB there. Claims and driver bindings are sets under
 * m_mutex, changed by DriverIoctl and CheckRecipient, and an interface is in at most one of
 * m_claimed and m_bound.
 */
#include "tests/platform_linux/UsbfsIoctlHandler.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/SystemError.h"

namespace {
// Gives the negative errno that usbfs puts in a URB's status; -EPIPE is its sign for a stall.
// Timeouts do not get here, because Submit parks those URBs instead.
int UrbStatusOf(uint32_t error) {
  switch (error) {
    case kSysGenFailure:
      return -EPIPE;
    case kSysDeviceNotConnected:
      return -ESHUTDOWN;
    default:
      return -EPROTO;
  }
}

// The result points into the data object's own buffer, so writing through it changes the URB that
// is later reaped. It is valid only while a reference to the object is held.
usbdevfs_urb* Urb(UMockdevIoctlData* data) { return reinterpret_cast<usbdevfs_urb*>(data->data); }

// The libusb event loop polls the emulated node, which is always writable, and reaps in a
// loop while it waits for an answer. Holding back the second empty reap in a row a little
// keeps that loop from spinning on a core without slowing down transfers.
constexpr guint kEmptyReapDelayMs = 2;

// Fires once: G_SOURCE_REMOVE destroys the timer, which in turn drops the client reference that
// Reap gave it.
gboolean CompleteAgain(gpointer client) {
  umockdev_ioctl_client_complete(UMOCKDEV_IOCTL_CLIENT(client), -1, EAGAIN);
  return G_SOURCE_REMOVE;
}
}  // namespace

// Members are initialised in the order the class declares them, so m_bound copies the set before
// m_driverInterfaces moves from it. Swapping those two declarations would leave m_bound empty.
CUsbfsIoctlHandler::CUsbfsIoctlHandler(IUsbDevice& device, std::set<uint8_t> boundInterfaces)
    : m_device(device),
      m_base(umockdev_ioctl_base_new()),
      m_bound(boundInterfaces),
      m_driverInterfaces(std::move(boundInterfaces)) {
  g_signal_connect(m_base, "handle-ioctl", G_CALLBACK(OnIoctl), this);
}

CUsbfsIoctlHandler::~CUsbfsIoctlHandler() {
  // Someone else may still hold a reference to the base, so the signal must be cut first or it
  // could call into a destroyed handler.
  g_signal_handlers_disconnect_by_data(m_base, this);
  // Each queued or parked URB carries the reference that Submit got from resolving it.
  for (UMockdevIoctlData* d : m_done) g_object_unref(d);
  for (UMockdevIoctlData* d : m_pending) g_object_unref(d);
  g_object_unref(m_base);
}

bool CUsbfsIoctlHandler::IsBound(uint8_t n) {
  std::lock_guard lock(m_mutex);
  return m_bound.count(n) != 0;
}

bool CUsbfsIoctlHandler::IsClaimed(uint8_t n) {
  std::lock_guard lock(m_mutex);
  return m_claimed.count(n) != 0;
}

// CUvcVideoIoctlHandler compares this count with the one it saw last to notice that the driver was
// unbound in between.
uint64_t CUsbfsIoctlHandler::BindingCount() {
  std::lock_guard lock(m_mutex);
  return m_unbinds;
}

std::vector<std::string> CUsbfsIoctlHandler::DriverLog() {
  std::lock_guard lock(m_mutex);
  return m_driverLog;
}

// Takes no lock itself: the caller must already hold m_mutex, which is not recursive.
void CUsbfsIoctlHandler::Note(const char* what, unsigned n) {
  m_driverLog.push_back(std::string(what) + " " + std::to_string(n));
}

// A static function because GLib calls it with plain C arguments; the handler comes back as the
// user data. The TRUE from Handle tells umockdev that the ioctl was dealt with.
gboolean CUsbfsIoctlHandler::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client,
                                     gpointer self) {
  return static_cast<CUsbfsIoctlHandler*>(self)->Handle(client);
}

bool CUsbfsIoctlHandler::Handle(UMockdevIoctlClient* client) {
  if (m_unplugged) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return true;
  }
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  unsigned long request = umockdev_ioctl_client_get_request(client);
  if (request == USBDEVFS_SUBMITURB) {
    Submit(client, arg);
  } else if (request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB) {
    // The blocking REAPURB is served like the no-delay form, so it too gets EAGAIN when nothing is
    // done.
    Reap(client, arg);
  } else if (request == USBDEVFS_DISCARDURB) {
    Discard(client, arg);
  } else if (request == USBDEVFS_GET_CAPABILITIES) {
    GError* error = nullptr;
    UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), &error);
    if (!caps) {
      g_clear_error(&error);
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return true;
    }
    // With no bits set, the caller is told that none of the optional usbfs features exist.
    uint32_t none = 0;
    std::memcpy(caps->data, &none, sizeof none);
    umockdev_ioctl_client_complete(client, 0, 0);
    g_object_unref(caps);
  } else if (request == USBDEVFS_CLAIMINTERFACE || request == USBDEVFS_RELEASEINTERFACE ||
             request == USBDEVFS_GETDRIVER || request == USBDEVFS_IOCTL) {
    DriverIoctl(client, arg);
  } else if (request == USBDEVFS_SETCONFIGURATION || request == USBDEVFS_SETINTERFACE) {
    // Accepted without telling the device or changing any state here.
    umockdev_ioctl_client_complete(client, 0, 0);
  } else {
    umockdev_ioctl_client_complete(client, -1, ENOTTY);
  }
  return true;
}

void CUsbfsIoctlHandler::Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  GError* error = nullptr;
  UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
  if (!urbData) {
    g_clear_error(&error);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  usbdevfs_urb* urb = Urb(urbData);
  // The buffer of a control URB starts with the 8-byte setup packet, which is read below, so a
  // shorter one is refused first.
  if (urb->type != USBDEVFS_URB_TYPE_CONTROL || urb->buffer_length < 8) {
    g_object_unref(urbData);
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return;
  }
  UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer),
                                                          size_t(urb->buffer_length), &error);
  if (!buffer) {
    g_clear_error(&error);
    g_object_unref(urbData);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  urb = Urb(urbData);
  uint8_t* setup = buffer->data;
  // A refusal is the result of the ioctl itself; the URB is not queued and will not be reaped.
  if (int refused = CheckRecipient(setup)) {
    g_object_unref(buffer);
    g_object_unref(urbData);
    umockdev_ioctl_client_complete(client, -1, refused);
    return;
  }
  // Setup fields are little-endian: bytes 0x00, 0x02 give 0x0200.
  uint16_t wValue = uint16_t(setup[2] | setup[3] << 8);
  uint16_t wIndex = uint16_t(setup[4] | setup[5] << 8);
  uint16_t wLength = uint16_t(setup[6] | setup[7] << 8);
  // The data stage cannot exceed what follows the setup packet: a buffer_length of 72 cuts a
  // wLength of 100 to 64.
  wLength = uint16_t(std::min<int>(wLength, urb->buffer_length - 8));
  // Runs before m_mutex is taken, so IsBound and the other accessors do not wait for a slow
  // transfer.
  TransferResult r =
      m_device.ControlTransfer(setup[0], setup[1], wValue, wIndex, setup + 8, wLength, 5000);
  g_object_unref(buffer);

  std::lock_guard lock(m_mutex);
  if (r.error == kSysSemTimeout) {
    m_pending.push_back(urbData);  // answered only by a discard
  } else {
    // A failed transfer still counts as a successful submission; its error reaches the client in
    // the status when the URB is reaped.
    urb->status = r.ok() ? 0 : UrbStatusOf(r.error);
    urb->actual_length = r.ok() ? int(r.transferred) : 0;
    m_done.push_back(urbData);
  }
  umockdev_ioctl_client_complete(client, 0, 0);
}

// The request type decides: 0xA1 (class, interface) goes on to the claim check, while 0xC1
// (vendor) and 0x80 (device) return 0 at once.
int CUsbfsIoctlHandler::CheckRecipient(const uint8_t* setup) {
  constexpr uint8_t kTypeMask = 0x60, kTypeVendor = 0x40, kRecipientMask = 0x1F;
  constexpr uint8_t kRecipientInterface = 0x01;
  // Vendor requests and requests to the device itself need no claim.
  if ((setup[0] & kTypeMask) == kTypeVendor || (setup[0] & kRecipientMask) != kRecipientInterface)
    return 0;
  const uint8_t n = setup[4];  // the low byte of wIndex
  std::lock_guard lock(m_mutex);
  if (m_claimed.count(n)) return 0;
  // Logged for both outcomes. After the implicit claim below, later requests find the interface
  // claimed and add no entry; a refused one logs again on each attempt.
  Note("UNCLAIMED", n);  // "did not claim interface n before use"
  if (m_bound.count(n)) return EBUSY;
  m_claimed.insert(n);
  return 0;
}

void CUsbfsIoctlHandler::Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  std::unique_lock lock(m_mutex);
  if (m_done.empty()) {
    // Empty reaps alternate: the first gets EAGAIN at once, the second after 2 ms, and the reset
    // counter makes the third immediate again.
    if (++m_emptyReaps >= 2) {
      m_emptyReaps = 0;
      lock.unlock();
      GSource* source = g_timeout_source_new(kEmptyReapDelayMs);
      // The client is completed after this method has returned, so the timer keeps its own
      // reference until then.
      g_source_set_callback(source, CompleteAgain, g_object_ref(client), g_object_unref);
      g_source_attach(source, g_main_context_get_thread_default());
      g_source_unref(source);
      return;
    }
    lock.unlock();
    umockdev_ioctl_client_complete(client, -1, EAGAIN);
    return;
  }
  m_emptyReaps = 0;
  UMockdevIoctlData* urbData = m_done.front();
  // The queue's reference now belongs to this method, which releases it on both paths below.
  m_done.pop_front();
  lock.unlock();
  // The argument points at the caller's pointer, which receives the URB's address.
  GError* error = nullptr;
  UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &error);
  if (!slot) {
    g_clear_error(&error);
    g_object_unref(urbData);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  umockdev_ioctl_data_set_ptr(slot, 0, urbData);
  umockdev_ioctl_client_complete(client, 0, 0);
  g_object_unref(slot);
  g_object_unref(urbData);
}

void CUsbfsIoctlHandler::Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  gulong address = 0;
  // Here the argument is the URB's address itself, not a pointer to it, so nothing is resolved.
  std::memcpy(&address, arg->data, std::min<size_t>(sizeof address, size_t(arg->data_len)));
  std::lock_guard lock(m_mutex);
  auto it = std::find_if(m_pending.begin(), m_pending.end(),
                         [&](UMockdevIoctlData* d) { return d->client_addr == address; });
  // Only parked URBs can be discarded; one that has already finished gives EINVAL and is left for
  // Reap.
  if (it == m_pending.end()) {
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return;
  }
  // -ENOENT is the usbfs status of a cancelled URB. The client still has to reap it, hence the
  // move to m_done.
  Urb(*it)->status = -ENOENT;
  Urb(*it)->actual_length = 0;
  m_done.push_back(*it);
  m_pending.erase(it);
  umockdev_ioctl_client_complete(client, 0, 0);
}

void CUsbfsIoctlHandler::DriverIoctl(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  unsigned long request = umockdev_ioctl_client_get_request(client);
  size_t size = request == USBDEVFS_GETDRIVER ? sizeof(usbdevfs_getdriver)
                : request == USBDEVFS_IOCTL   ? sizeof(usbdevfs_ioctl)
                                              : sizeof(unsigned int);
  GError* error = nullptr;
  UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, size, &error);
  if (!data) {
    g_clear_error(&error);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  long result = 0;
  int err = 0;
  {
    std::lock_guard lock(m_mutex);
    if (request == USBDEVFS_CLAIMINTERFACE) {
      unsigned n = *reinterpret_cast<unsigned*>(data->data);
      // Logged before the outcome is known, so refused claims appear in the log too.
      Note("CLAIM", n);
      if (m_bound.count(uint8_t(n))) {
        result = -1, err = EBUSY;
      } else {
        m_claimed.insert(uint8_t(n));
      }
    } else if (request == USBDEVFS_RELEASEINTERFACE) {
      unsigned n = *reinterpret_cast<unsigned*>(data->data);
      Note("RELEASE", n);
      if (!m_claimed.erase(uint8_t(n))) result = -1, err = EINVAL;
    } else if (request == USBDEVFS_GETDRIVER) {
      auto* gd = reinterpret_cast<usbdevfs_getdriver*>(data->data);
      Note("GETDRIVER", gd->interface);
      if (m_claimed.count(uint8_t(gd->interface))) {
        std::strcpy(gd->driver, "usbfs");
      } else if (m_bound.count(uint8_t(gd->interface))) {
        std::strcpy(gd->driver, "uvcvideo");
      } else {
        result = -1, err = ENODATA;
      }
    } else {
      auto* io = reinterpret_cast<usbdevfs_ioctl*>(data->data);
      uint8_t n = uint8_t(io->ifno);
      if (io->ioctl_code == int(USBDEVFS_DISCONNECT)) {
        Note("DISCONNECT", n);
        if (!m_bound.count(n)) {
          result = -1, err = ENODATA;
        } else if (n == 0) {
          // The camera driver lets go of the whole function.
          for (uint8_t i : m_driverInterfaces) m_bound.erase(i);
          // Counts only successful detaches of interface 0, since those end the driver's hold on
          // the camera.
          ++m_unbinds;
        } else {
          m_bound.erase(n);
        }
      } else if (io->ioctl_code == int(USBDEVFS_CONNECT)) {
        Note("CONNECT", n);
        if (m_claimed.count(n)) {
          result = -1, err = EBUSY;
        } else {
          // Probing the control interface takes the streaming interfaces that are free.
          if (n == 0) {
            // Claimed interfaces are skipped to keep the two sets disjoint: with driver interfaces
            // 0 and 1 and a claim on 1, CONNECT 0 binds just 0.
            for (uint8_t i : m_driverInterfaces)
              if (!m_claimed.count(i)) m_bound.insert(i);
          } else {
            m_bound.insert(n);
          }
          result = 1;  // a driver is bound now
        }
      } else {
        result = -1, err = ENOTTY;
      }
    }
  }
  umockdev_ioctl_client_complete(client, result, err);
  g_object_unref(data);
}
