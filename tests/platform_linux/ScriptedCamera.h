#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ExtensionUnitControl.h"
#include "platform/UsbDevice.h"

// A small camera that answers the requests the backends carry: descriptors, UVC requests on
// the extension unit's command (10) and data (11) controls, and vendor requests that store
// and return bytes (0x40 0x24 writes at wIndex, 0xC0 0x25 reads). Vendor request 0xEE
// stalls; 0xEF is never answered.
class CScriptedCamera final : public IUsbDevice, public IExtensionUnitControl {
 public:
  static constexpr uint8_t kUnitId = 3;
  static constexpr uint8_t kControlInterface = 0;
  static constexpr uint16_t kProductId = 0x6366;
  static constexpr uint8_t kStallRequest = 0xEE;
  static constexpr uint8_t kSilentRequest = 0xEF;

  explicit CScriptedCamera(std::string manufacturer = "Maker", std::string product = "Test Camera",
                           std::string serial = "SN0001");

  std::vector<uint8_t> DeviceDescriptor() const;
  std::vector<uint8_t> ConfigurationDescriptor() const;
  void SetDataControlLength(uint16_t length);

  TransferResult ControlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue,
                                 uint16_t wIndex, uint8_t* data, uint16_t length,
                                 uint32_t timeoutMs) override;
  uint32_t ClaimInterface(uint8_t) override { return 0; }
  void ReleaseInterface(uint8_t) override {}

  TransferResult Query(uint8_t unitId, uint8_t selector, uint8_t request, uint8_t* data,
                       uint16_t size) override;

  std::vector<std::string> Log();

 private:
  TransferResult ControlQuery(uint8_t unitId, uint8_t selector, uint8_t request, uint8_t* data,
                              uint16_t size);
  TransferResult Descriptor(uint16_t wValue, uint8_t* data, uint16_t length);

  std::mutex m_mutex;
  std::string m_strings[4];
  uint16_t m_dataLength = 64;
  std::map<uint8_t, std::vector<uint8_t>> m_controls;
  std::map<uint16_t, std::vector<uint8_t>> m_vendorMemory;
  std::vector<std::string> m_log;
};
