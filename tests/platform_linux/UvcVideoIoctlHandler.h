#pragma once

#include <umockdev.h>

#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/UsbDevice.h"

class CUsbfsIoctlHandler;

// Answers VIDIOC_QUERYCAP and UVCIOC_CTRL_QUERY on an emulated video node as uvcvideo does,
// with UVC class requests to the camera's control interface:
// - a unit that is no extension unit of the descriptors, or a selector whose bit is clear
//   in the unit's control bitmap, gives ENOENT and nothing is sent;
// - the first query on a control asks GET_LEN and GET_INFO and keeps both for as long as the
//   driver stays bound (a failure there gives ENOENT); a size other than that length gives
//   ENOBUFS, and GET_CUR or SET_CUR that GET_INFO does not allow gives EBADRQC;
// - a stalled request is turned into an errno by the request-error-code control
//   (1 EBUSY, 2 EILSEQ, 3 EREMOTE, 4 ERANGE, 5-7 EIO, 8 EINVAL); EPIPE when that stalls too;
// - while the camera driver does not hold the control interface (a USB claim detached it),
//   the node is gone: ENODEV.
class CUvcVideoIoctlHandler {
 public:
  // configuration: the camera's whole configuration descriptor. usbfs: the device's usbfs
  // node, which knows whether the camera driver holds the control interface.
  CUvcVideoIoctlHandler(IUsbDevice& device, const std::vector<uint8_t>& configuration,
                        CUsbfsIoctlHandler& usbfs);
  ~CUvcVideoIoctlHandler();

  UMockdevIoctlBase* Base() { return m_base; }
  void Unplug() { m_unplugged = true; }

  static constexpr uint8_t kControlInterface = 0;
  static constexpr uint8_t kRequestErrorCodeSelector = 2;

 private:
  struct Control {
    uint16_t length = 0;
    uint8_t info = 0;  // GET_INFO: bit 0 GET, bit 1 SET
  };

  static gboolean OnIoctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client, gpointer self);
  bool Handle(UMockdevIoctlClient* client);
  int Query(UMockdevIoctlData* arg);
  bool HasControl(uint8_t unit, uint8_t selector) const;
  // One UVC request as uvcvideo sends it: 0 or an errno.
  int Request(uint8_t request, uint8_t unit, uint8_t selector, uint8_t* data, uint16_t size);

  IUsbDevice& m_device;
  CUsbfsIoctlHandler& m_usbfs;
  UMockdevIoctlBase* m_base;
  std::atomic<bool> m_unplugged{false};
  std::mutex m_mutex;
  std::map<uint8_t, std::vector<uint8_t>> m_unitControls;  // extension unit -> bmControls
  std::map<std::pair<uint8_t, uint8_t>, Control> m_controls;
  uint64_t m_binding = 0;  // the driver binding the kept controls belong to
};
