#pragma once

#include <memory>
#include <string>

#include "platform/ExtensionUnitControl.h"

// A camera's extension unit reached through uvcvideo: UVCIOC_CTRL_QUERY on the camera's
// video node. uvcvideo checks the size of a GET_CUR or SET_CUR against the control's length
// (from GET_LEN, read once per control) and refuses any other size, which arrives here as
// kSysInsufficientBuffer.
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
