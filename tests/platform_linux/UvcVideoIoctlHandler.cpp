/*
 * Plays the uvcvideo driver on an emulated video node. Handle first asks the usbfs handler whether
 * the driver still holds the control interface, then answers QUERYCAP itself or passes an
 * extension unit query to Query. Query checks it against the descriptor bitmaps and the cached
 * length and info of the control, and only then has Request send it to the camera. The cache lives
 * under m_mutex and is dropped when the usbfs handler's unbind count changes. The device and the
 * usbfs handler are held by reference and must outlive this object.
 */
#include "tests/platform_linux/UvcVideoIoctlHandler.h"

#include <linux/uvcvideo.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/ExtensionUnitControl.h"
#include "platform/SystemError.h"
#include "tests/platform_linux/UsbfsIoctlHandler.h"

namespace {
constexpr uint8_t kUvcGetMin = 0x82;
constexpr uint8_t kUvcGetMax = 0x83;
constexpr uint8_t kUvcGetRes = 0x84;
constexpr uint8_t kUvcGetInfo = 0x86;
constexpr uint8_t kUvcGetDef = 0x87;
constexpr uint8_t kInfoGet = 0x01;
constexpr uint8_t kInfoSet = 0x02;
constexpr uint32_t kDriverTimeoutMs = 5000;

// The extension units of a configuration and their control bitmaps.
std::map<uint8_t, std::vector<uint8_t>> ExtensionUnits(const std::vector<uint8_t>& config) {
  std::map<uint8_t, std::vector<uint8_t>> units;
  for (size_t at = 0; at + 2 <= config.size();) {
    const uint8_t length = config[at];
    // A length below 2 cannot cover the length and type bytes, and 0 would keep the loop in place
    // forever. A descriptor running past the end also stops the walk; units found so far are kept.
    if (length < 2 || at + length > config.size()) break;
    const uint8_t* d = config.data() + at;
    if (d[1] == 0x24 && length >= 24 && d[2] == 6) {
      // The pin count shifts what follows: with 1 pin the bitmap size is at byte 23, and a 2-byte
      // bitmap fills bytes 24 and 25, so the descriptor must be at least 26 bytes long.
      const size_t pins = d[21];
      const size_t sizeAt = 22 + pins;
      if (sizeAt < length) {
        const size_t bitmapSize = d[sizeAt];
        if (sizeAt + 1 + bitmapSize <= length)
          units[d[3]].assign(d + sizeAt + 1, d + sizeAt + 1 + bitmapSize);
      }
    }
    at += length;
  }
  return units;
}

int ErrnoOfErrorCode(uint8_t code) {
  switch (code) {
    case 1:
      return EBUSY;  // not ready
    case 2:
      return EILSEQ;  // wrong state
    case 3:
      return EREMOTE;  // power
    case 4:
      return ERANGE;  // out of range
    case 5:
    case 6:
    case 7:
      return EIO;  // invalid unit, control or request
    case 8:
      return EINVAL;  // invalid value within range
    default:
      return EPIPE;
  }
}

// For failures other than a stall, which Request handles before it calls this.
int ErrnoOfTransfer(uint32_t error) {
  switch (error) {
    case kSysDeviceNotConnected:
      return ENODEV;
    case kSysSemTimeout:
      return ETIMEDOUT;
    default:
      return EPROTO;
  }
}
}  // namespace

// The descriptors are parsed once here and the configuration itself is not kept.
CUvcVideoIoctlHandler::CUvcVideoIoctlHandler(IUsbDevice& device,
                                             const std::vector<uint8_t>& configuration,
                                             CUsbfsIoctlHandler& usbfs)
    : m_device(device),
      m_usbfs(usbfs),
      m_base(umockdev_ioctl_base_new()),
      m_unitControls(ExtensionUnits(configuration)) {
  g_signal_connect(m_base, "handle-ioctl", G_CALLBACK(OnIoctl), this);
}

CUvcVideoIoctlHandler::~CUvcVideoIoctlHandler() {
  // Keeps a base that is still referenced elsewhere from calling a destroyed handler.
  g_signal_handlers_disconnect_by_data(m_base, this);
  g_object_unref(m_base);
}

gboolean CUvcVideoIoctlHandler::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client,
                                        gpointer self) {
  return static_cast<CUvcVideoIoctlHandler*>(self)->Handle(client);
}

bool CUvcVideoIoctlHandler::Handle(UMockdevIoctlClient* client) {
  // Checked on every ioctl, so the node comes back as soon as interface 0 is connected again.
  if (m_unplugged || !m_usbfs.IsBound(kControlInterface)) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return true;
  }
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  unsigned long request = umockdev_ioctl_client_get_request(client);
  GError* error = nullptr;
  if (request == VIDIOC_QUERYCAP) {
    UMockdevIoctlData* cap = umockdev_ioctl_data_resolve(arg, 0, sizeof(v4l2_capability), &error);
    if (!cap) {
      g_clear_error(&error);
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return true;
    }
    auto* c = reinterpret_cast<v4l2_capability*>(cap->data);
    // Clears the fields not set below.
    std::memset(c, 0, sizeof *c);
    std::strcpy(reinterpret_cast<char*>(c->driver), "uvcvideo");
    std::strcpy(reinterpret_cast<char*>(c->card), "Test Camera");
    // V4L2_CAP_DEVICE_CAPS tells the caller that the device_caps field is filled in.
    c->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
    c->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    umockdev_ioctl_client_complete(client, 0, 0);
    g_object_unref(cap);
    return true;
  }
  if (request == UVCIOC_CTRL_QUERY) {
    int err = Query(arg);
    umockdev_ioctl_client_complete(client, err ? -1 : 0, err);
    return true;
  }
  umockdev_ioctl_client_complete(client, -1, ENOTTY);
  return true;
}

// Selectors count from 1 and bits from 0: selector 10 is bit 9, which is bit 1 of byte 1. Selector
// 0 has no bit and must be turned away before the subtraction wraps.
bool CUvcVideoIoctlHandler::HasControl(uint8_t unit, uint8_t selector) const {
  auto it = m_unitControls.find(unit);
  if (it == m_unitControls.end() || selector == 0) return false;
  const size_t bit = selector - 1u;
  const std::vector<uint8_t>& bitmap = it->second;
  return bit / 8 < bitmap.size() && (bitmap[bit / 8] >> (bit % 8) & 1);
}

int CUvcVideoIoctlHandler::Request(uint8_t request, uint8_t unit, uint8_t selector, uint8_t* data,
                                   uint16_t size) {
  // Bit 7 of the request code marks a read, which needs the device-to-host request type.
  const uint8_t type = (request & 0x80) ? 0xA1 : 0x21;
  // Selector and unit go in the high bytes: selector 3 of unit 4 gives wValue 0x0300 and wIndex
  // 0x0400, the low byte being the interface.
  TransferResult r = m_device.ControlTransfer(type, request, uint16_t(selector << 8),
                                              uint16_t(unit << 8 | kControlInterface), data, size,
                                              kDriverTimeoutMs);
  // A transfer that succeeds but is shorter than asked counts as a failure.
  if (r.ok()) return r.transferred == size ? 0 : EPIPE;
  if (r.error != kSysGenFailure) return ErrnoOfTransfer(r.error);
  // A stall: the camera tells why in its request-error-code control.
  uint8_t code = 0;
  // This control belongs to the interface and not to a unit, so the high byte of wIndex stays 0.
  r = m_device.ControlTransfer(0xA1, kUvcGetCur, uint16_t(kRequestErrorCodeSelector << 8),
                               kControlInterface, &code, 1, kDriverTimeoutMs);
  if (!r.ok()) return r.error == kSysGenFailure ? EPIPE : ErrnoOfTransfer(r.error);
  if (r.transferred != 1) return EPIPE;
  return ErrnoOfErrorCode(code);
}

// Returns 0 or a positive errno, which Handle pairs with a result of -1.
int CUvcVideoIoctlHandler::Query(UMockdevIoctlData* arg) {
  GError* error = nullptr;
  UMockdevIoctlData* q = umockdev_ioctl_data_resolve(arg, 0, sizeof(uvc_xu_control_query), &error);
  if (!q) {
    g_clear_error(&error);
    return EFAULT;
  }
  uvc_xu_control_query query;
  std::memcpy(&query, q->data, sizeof query);
  // Held across the transfers too, so queries run one at a time and the control pointer into
  // m_controls stays valid.
  std::lock_guard lock(m_mutex);
  // What uvcvideo learnt of the controls dies with its binding.
  const uint64_t binding = m_usbfs.BindingCount();
  if (binding != m_binding) {
    m_controls.clear();
    m_binding = binding;
  }
  int err = 0;
  Control* control = nullptr;
  // Tested before anything is sent, so an unknown control causes no USB traffic.
  if (!HasControl(query.unit, query.selector)) {
    err = ENOENT;
  } else {
    auto key = std::make_pair(query.unit, query.selector);
    auto known = m_controls.find(key);
    if (known == m_controls.end()) {
      uint8_t len[2] = {}, info = 0;
      // A failure stores nothing, so the next query on this control asks the camera again.
      if (Request(kUvcGetLen, query.unit, query.selector, len, 2) != 0 ||
          Request(kUvcGetInfo, query.unit, query.selector, &info, 1) != 0) {
        err = ENOENT;
      } else {
        // The length is little-endian: bytes 0x3C, 0x00 give 60.
        known = m_controls.emplace(key, Control{uint16_t(len[0] | len[1] << 8), info}).first;
      }
    }
    if (!err) control = &known->second;
  }
  uint16_t expected = 0;
  uint8_t needs = 0;
  if (!err) {
    // Only GET_CUR and SET_CUR depend on an info bit. The other requests leave needs at 0, which
    // skips the permission test below.
    switch (query.query) {
      case kUvcGetCur:
        needs = kInfoGet;
        expected = control->length;
        break;
      case kUvcSetCur:
        needs = kInfoSet;
        expected = control->length;
        break;
      case kUvcGetMin:
      case kUvcGetMax:
      case kUvcGetRes:
      case kUvcGetDef:
        expected = control->length;
        break;
      case kUvcGetLen:
        expected = 2;
        break;
      case kUvcGetInfo:
        expected = 1;
        break;
      default:
        err = EINVAL;
    }
  }
  // Size comes before permission: a SET_CUR of the wrong size on a read-only control gives
  // ENOBUFS, not EBADRQC.
  if (!err && query.size != expected) err = ENOBUFS;
  if (!err && needs && !(control->info & needs)) err = EBADRQC;
  if (err) {
    g_object_unref(q);
    return err;
  }
  // Follows the data pointer inside the query struct, now that the size is known to match the
  // control.
  UMockdevIoctlData* data =
      umockdev_ioctl_data_resolve(q, offsetof(uvc_xu_control_query, data), query.size, &error);
  if (!data) {
    g_clear_error(&error);
    g_object_unref(q);
    return EFAULT;
  }
  // GET_LEN and GET_INFO are sent to the camera as well, not answered from the cache.
  err = Request(query.query, query.unit, query.selector, data->data, query.size);
  g_object_unref(data);
  g_object_unref(q);
  return err;
}
