#include "tests/platform_linux/UvcVideoIoctlHandler.h"

#include <linux/uvcvideo.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/SystemError.h"

namespace {
int ErrnoOf(uint32_t error) {
  switch (error) {
    case kSysDeviceNotConnected:
      return ENODEV;
    case kSysSemTimeout:
      return ETIMEDOUT;
    case kSysInsufficientBuffer:
      return ENOBUFS;
    case kSysInvalidParameter:
      return EINVAL;
    case kSysBusy:
      return EBUSY;
    default:
      return EPIPE;  // the camera stalled the request
  }
}
}  // namespace

CUvcVideoIoctlHandler::CUvcVideoIoctlHandler(IExtensionUnitControl& unit)
    : m_unit(unit), m_base(umockdev_ioctl_base_new()) {
  g_signal_connect(m_base, "handle-ioctl", G_CALLBACK(OnIoctl), this);
}

CUvcVideoIoctlHandler::~CUvcVideoIoctlHandler() {
  g_signal_handlers_disconnect_by_data(m_base, this);
  g_object_unref(m_base);
}

gboolean CUvcVideoIoctlHandler::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client,
                                        gpointer self) {
  return static_cast<CUvcVideoIoctlHandler*>(self)->Handle(client);
}

bool CUvcVideoIoctlHandler::Handle(UMockdevIoctlClient* client) {
  if (m_unplugged) {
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
    std::memset(c, 0, sizeof *c);
    std::strcpy(reinterpret_cast<char*>(c->driver), "uvcvideo");
    std::strcpy(reinterpret_cast<char*>(c->card), "Test Camera");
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

int CUvcVideoIoctlHandler::Query(UMockdevIoctlData* arg) {
  GError* error = nullptr;
  UMockdevIoctlData* q = umockdev_ioctl_data_resolve(arg, 0, sizeof(uvc_xu_control_query), &error);
  if (!q) {
    g_clear_error(&error);
    return EFAULT;
  }
  uvc_xu_control_query query;
  std::memcpy(&query, q->data, sizeof query);
  std::lock_guard lock(m_mutex);
  uint16_t expected = 0;
  if (query.query == kUvcGetLen) {
    expected = 2;
  } else {
    auto key = std::make_pair(query.unit, query.selector);
    auto known = m_lengths.find(key);
    if (known == m_lengths.end()) {
      uint8_t len[2] = {};
      TransferResult r = m_unit.Query(query.unit, query.selector, kUvcGetLen, len, 2);
      if (!r.ok()) {
        g_object_unref(q);
        return ErrnoOf(r.error);
      }
      known = m_lengths.emplace(key, uint16_t(len[0] | len[1] << 8)).first;
    }
    expected = known->second;
  }
  if (query.size != expected) {
    g_object_unref(q);
    return ENOBUFS;
  }
  UMockdevIoctlData* data =
      umockdev_ioctl_data_resolve(q, offsetof(uvc_xu_control_query, data), query.size, &error);
  if (!data) {
    g_clear_error(&error);
    g_object_unref(q);
    return EFAULT;
  }
  TransferResult r = m_unit.Query(query.unit, query.selector, query.query, data->data, query.size);
  g_object_unref(data);
  g_object_unref(q);
  return r.ok() ? 0 : ErrnoOf(r.error);
}
