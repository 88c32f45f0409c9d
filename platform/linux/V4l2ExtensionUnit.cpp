#include "platform/linux/V4l2ExtensionUnit.h"

#include <fcntl.h>
#include <linux/uvcvideo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/SystemError.h"

uint32_t SystemErrorFromUvcQueryErrno(int err) {
  switch (err) {
    case ENOENT:  // no such unit or selector, or uvcvideo could not learn the control
      return kSysNotFound;
    case EBADRQC:  // the control does not take this request (SET_CUR on a read-only one)
      return kSysNotSupported;
    case ENOBUFS:  // the size is not the control's length
      return kSysInsufficientBuffer;
    case EBUSY:  // request error code 1: not ready
      return kSysNotReady;
    case EILSEQ:  // 2: wrong state
      return kSysInvalidState;
    case EREMOTE:  // 3: power
      return kSysDeviceNotAvailable;
    case ERANGE:  // 4: out of range
      return kSysInvalidData;
    case EIO:  // 5, 6, 7: invalid unit, control or request
      return kSysBadCommand;
    case EINVAL:  // 8: invalid value within range; or a query code uvcvideo does not know
      return kSysInvalidParameter;
    case EPIPE:  // a stall whose error code could not be read, or a short answer
    case EPROTO:
    case EOVERFLOW:
      return kSysGenFailure;
    case ETIMEDOUT:
      return kSysSemTimeout;
    case ENODEV:  // the video device is gone (unplugged, or uvcvideo let go of the camera)
    case ESHUTDOWN:
      return kSysDeviceNotConnected;
    case EFAULT:
      return kSysInvalidParameter;
    case ENOMEM:
      return kSysNotEnoughMemory;
    case ENOTTY:  // the node is not one of uvcvideo's
      return kSysInvalidFunction;
    default:
      return SystemErrorFromErrno(err);
  }
}

uint32_t CV4l2ExtensionUnit::Open(const std::string& videoNode,
                                  std::unique_ptr<IExtensionUnitControl>& out) {
  out.reset();
  if (videoNode.empty()) return kSysNotSupported;
  int fd;
  do {
    fd = ::open(videoNode.c_str(), O_RDWR | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return SystemErrorFromErrno(errno);
  out.reset(new CV4l2ExtensionUnit(fd));
  return kSysOk;
}

CV4l2ExtensionUnit::~CV4l2ExtensionUnit() { ::close(m_fd); }

TransferResult CV4l2ExtensionUnit::Query(uint8_t unitId, uint8_t selector, uint8_t request,
                                         uint8_t* data, uint16_t size) {
  uvc_xu_control_query query{};
  query.unit = unitId;
  query.selector = selector;
  query.query = request;
  query.size = size;
  query.data = data;
  int r;
  do {
    r = ::ioctl(m_fd, UVCIOC_CTRL_QUERY, &query);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return {SystemErrorFromUvcQueryErrno(errno), 0};
  return {kSysOk, size};
}
