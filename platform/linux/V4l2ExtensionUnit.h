#pragma once

#include <memory>
#include <string>

#include "platform/ExtensionUnitControl.h"

// A camera's extension unit reached through uvcvideo: UVCIOC_CTRL_QUERY on the camera's
// video node. uvcvideo checks the size of a GET_CUR or SET_CUR against the control's length
// (from GET_LEN, read once per control) and refuses any other size, which arrives here as
// kSysInsufficientBuffer.
// What an errno of UVCIOC_CTRL_QUERY means. uvcvideo answers ENOENT, without sending
// anything, for a unit or selector the camera's descriptors do not have; it turns a stalled
// request into an errno through the camera's request-error-code control (EBUSY, EILSEQ,
// EREMOTE, ERANGE, EIO, EINVAL), and gives EPIPE only when that control stalls too.
uint32_t SystemErrorFromUvcQueryErrno(int err);

class CV4l2ExtensionUnit final : public IExtensionUnitControl {
 public:
  static uint32_t Open(const std::string& videoNode, std::unique_ptr<IExtensionUnitControl>& out);
  ~CV4l2ExtensionUnit() override;

  TransferResult Query(uint8_t unitId, uint8_t selector, uint8_t request, uint8_t* data,
                       uint16_t size) override;

 private:
  explicit CV4l2ExtensionUnit(int fd) : m_fd(fd) {}
  int m_fd;
};
