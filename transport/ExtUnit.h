#pragma once

#include <cstdint>

#include "platform/UsbDevice.h"
#include "transport/ExtUnitBase.h"

// The extension unit reached with UVC class requests on the camera's USB device: SET_CUR and
// GET_CUR on the command and data controls, GET_LEN for the data control size. The
// video-control interface must be claimed by whoever opened the device.
class CExtUnit : public CExtUnitBase {
 public:
  static constexpr uint32_t kRequestTimeoutMs = 5000;

  CExtUnit(IUsbDevice& device, uint8_t unitId, uint8_t interfaceNumber, ICommandLock* lock);

  using CExtUnitBase::GetData;
  using CExtUnitBase::SetCmd;
  using CExtUnitBase::SetData;
  uint32_t SetCmd(uint8_t* cmd) override;
  uint32_t GetCmdStatus(uint8_t* status8) override;
  uint32_t GetData(uint8_t* block) override;
  uint32_t SetData(const uint8_t* block) override;
  uint32_t ChangeDataControlSize(uint16_t* size) override;

  uint8_t UnitId() const { return m_unitId; }
  uint8_t InterfaceNumber() const { return m_interfaceNumber; }

 protected:
  IUsbDevice& Device() { return m_device; }

 private:
  TransferResult ControlRequest(uint8_t requestType, uint8_t request, uint8_t selector,
                                uint8_t* data, uint16_t length);

  IUsbDevice& m_device;
  uint8_t m_unitId;
  uint8_t m_interfaceNumber;
};
