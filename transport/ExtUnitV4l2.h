#pragma once

#include <cstdint>

#include "platform/ExtensionUnitControl.h"
#include "transport/ExtUnitBase.h"

// The extension unit reached through the camera stack: UVC queries on the unit's command and
// data controls, addressed by unit ID and selector. The camera driver keeps the control's
// length from its first query and refuses any other size, so the carrier asks the data
// control's length (GET_LEN) before its first command with a data phase and moves its data in
// blocks of that length, whatever size the camera was left with. Commands without a data
// phase (the size command among them) go out without that question, so that a camera whose
// length nobody asked yet can still be switched to another size first. Once the length is known it
// cannot follow the camera: a size change is answered "not taken" without sending anything.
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
  // Asks the data control's length once and takes it as the data control size.
  uint32_t LearnDataLength();

  IExtensionUnitControl& m_unit;
  uint8_t m_unitId;
  bool m_dataLengthKnown = false;
};
