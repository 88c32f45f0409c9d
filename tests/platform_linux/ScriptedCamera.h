#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ExtensionUnitControl.h"
#include "platform/UsbDevice.h"

// A small camera that answers the requests the backends carry: descriptors, UVC requests on
// the extension unit's command (10) and data (11) controls and on a read-only control (12,
// 4 bytes), the request-error-code control of the interface, and vendor requests that store
// and return bytes (0x40 0x24 writes at wIndex, 0xC0 0x25 reads). Vendor request 0xEE
// stalls; 0xEF is never answered.
class CScriptedCamera final : public IUsbDevice {
 public:
  static constexpr uint8_t kUnitId = 3;
  static constexpr uint8_t kReadOnlySelector = 12;
  static constexpr uint8_t kControlInterface = 0;
  static constexpr uint16_t kProductId = 0x6366;
  static constexpr uint8_t kStallRequest = 0xEE;
  static constexpr uint8_t kSilentRequest = 0xEF;

  explicit CScriptedCamera(std::string manufacturer = "Maker", std::string product = "Test Camera",
                           std::string serial = "SN0001");
  // The emulated kernel answers from a thread of its own; taking the lock once more orders
  // its last answer before the camera goes away.
  ~CScriptedCamera() { std::lock_guard lock(m_mutex); }

  std::vector<uint8_t> DeviceDescriptor() const;
  std::vector<uint8_t> ConfigurationDescriptor() const;
  void SetDataControlLength(uint16_t length);
  // Leaves the control out of the extension unit's bitmap (before the camera is plugged).
  void OmitControl(uint8_t selector);
  // The next GET_CUR or SET_CUR on the selector stalls and leaves errorCode in the
  // request-error-code control; a negative errorCode makes that control stall as well.
  void StallNext(uint8_t selector, int errorCode);

  TransferResult ControlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue,
                                 uint16_t wIndex, uint8_t* data, uint16_t length,
                                 uint32_t timeoutMs) override;
  uint32_t ClaimInterface(uint8_t) override { return 0; }
  void ReleaseInterface(uint8_t) override {}

  std::vector<std::string> Log();

 private:
  TransferResult ControlQuery(uint8_t unitId, uint8_t selector, uint8_t request, uint8_t* data,
                              uint16_t size);
  TransferResult Descriptor(uint16_t wValue, uint8_t* data, uint16_t length);

  std::mutex m_mutex;
  std::string m_strings[4];
  uint16_t m_dataLength = 64;
  uint16_t m_bitmap = 0x0E00;  // controls 10, 11 and 12
  int m_stallSelector = -1;
  int m_stallCode = 0;
  int m_errorCode = 0;  // negative: the error-code control stalls
  std::map<uint8_t, std::vector<uint8_t>> m_controls;
  std::map<uint16_t, std::vector<uint8_t>> m_vendorMemory;
  std::vector<std::string> m_log;
};
