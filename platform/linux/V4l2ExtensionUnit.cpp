#include "platform/linux/V4l2ExtensionUnit.h"

#include <fcntl.h>
#include <linux/uvcvideo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/SystemError.h"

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
  if (r < 0) return {SystemErrorFromErrno(errno), 0};
  return {kSysOk, size};
}
