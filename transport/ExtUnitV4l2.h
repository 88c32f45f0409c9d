#pragma once

#include <cstdint>

#include "platform/ExtensionUnitControl.h"
#include "transport/ExtUnitBase.h"

// The extension unit reached through the camera stack: UVC queries on the unit's command and
// data controls, addressed by unit ID and selector. The camera driver keeps the control's
// length from its first query, so the data control size cannot follow the camera once it
// has changed it: a size change is answered "not taken" without sending anything.
class CExtUnitV4l2 : public CExtUnitBase {
 public:
  CExtUnitV4l2(IExtensionUnitControl& unit, uint8_t unitId, ICommandLock* lock);

  using CExtUnitBase::GetData;
  using CExtUnitBase::SetCmd;
  using CExtUnitBase::SetData;
  uint32_t SetCmd(uint8_t* cmd) override;
  uint32_t GetCmdStatus(uint8_t* status8) override;
  uint32_t GetData(uint8_t* block) override;
  uint32_t SetData(const uint8_t* block) override;
  uint32_t ChangeDataControlSize(uint16_t* size) override;

  uint8_t UnitId() const { return m_unitId; }

 protected:
  bool BlockFailed(uint32_t result) const override { return static_cast<int32_t>(result) < 0; }

 private:
  uint32_t Query(uint8_t selector, uint8_t request, uint8_t* data, uint16_t size,
                 const char* failText);

  IExtensionUnitControl& m_unit;
  uint8_t m_unitId;
};
