#pragma once

#include <umockdev.h>

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

#include "platform/ExtensionUnitControl.h"

// Answers VIDIOC_QUERYCAP and UVCIOC_CTRL_QUERY on an emulated video node as uvcvideo does:
// the length of each extension-unit control is read with GET_LEN once, at its first use,
// and a GET_CUR or SET_CUR of another size is refused with ENOBUFS.
class CUvcVideoIoctlHandler {
 public:
  explicit CUvcVideoIoctlHandler(IExtensionUnitControl& unit);
  ~CUvcVideoIoctlHandler();

  UMockdevIoctlBase* Base() { return m_base; }
  void Unplug() { m_unplugged = true; }

 private:
  static gboolean OnIoctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client, gpointer self);
  bool Handle(UMockdevIoctlClient* client);
  int Query(UMockdevIoctlData* arg);

  IExtensionUnitControl& m_unit;
  UMockdevIoctlBase* m_base;
  std::atomic<bool> m_unplugged{false};
  std::mutex m_mutex;
  std::map<std::pair<uint8_t, uint8_t>, uint16_t> m_lengths;
};
