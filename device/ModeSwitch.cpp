// Switching the camera between its vendor code (cache mode) and its ROM code.

#include <array>

#include "base/Config.h"
#include "base/StatusOutput.h"
#include "base/Trace.h"
#include "device/DevFlow.h"
#include "device/DevInfoFormat.h"
#include "device/ICTypeIni.h"
#include "device/IcRegisters.h"
#include "device/ResetSettings.h"
#include "device/Station.h"
#include "transport/KvCam.h"

namespace {

constexpr int kResetToUpdateCode = 7;
constexpr int kResetToStoredCode = 9;

}  // namespace

// Derives the option word, reset mode and GPIO flag from the catalogue's ChipInfo, or from 0
// without a catalogue. MP_ResetToRomCode reads the first two, so this has to run again after
// another ChipInfo was matched.
void CDevFlow::BuildResetSettings() {
  const CICTypeIni* catalogue = m_station.Catalogue();
  const CResetSettings settings = ::BuildResetSettings(catalogue ? catalogue->ChipInfo() : 0);
  m_station.SetOptionWord(settings.optionWord);
  m_resetMode = settings.resetMode;
  m_gpio = settings.gpio;
}

int CDevFlow::IsCacheMode() {
  uint8_t status[kDevStatusSize];
  ReadStatusRecord(status);
  return ActiveCodeBlock(DevStatusRecord(status, kDevStatusSize)).mode == 1 ? 1 : 0;
}

int CDevFlow::MP_ResetToRomCode() {
  CTraceScope trace("CMpFlow::MP_ResetToRomCode");
  const bool inVendor = IsCacheMode() == 1;
  const uint32_t flags = m_transportFlags;
  auto readIdentification = [this, flags]() {
    std::array<uint8_t, 2> bytes = {0xFF, 0xFF};
    // The result isn't checked; if the read writes nothing, the bytes stay 0xFF and the key below
    // becomes 0xF0F0, which is neither of the family keys.
    Cam().KvCam_ReadMem(kIcIdentificationAddress, 2, bytes.data(), nullptr, nullptr, flags);
    return bytes;
  };
  std::array<uint8_t, 2> b = readIdentification();
  // Joins the two high nibbles, second byte first: bytes 0x13 and 0xB0 give 0xB010.
  const uint32_t key = ((b[1] >> 4) << 12) | (b[0] & 0xF0);

  CICTypeIni* catalogue = m_station.Catalogue();
  if (catalogue) catalogue->ReadIcName();
  const bool family7364 =
      (catalogue && catalogue->IcName() == "VTX7364") || key == 0xB010 || key == 0xF010;
  if (family7364) {
    // Reset mode 0 reports success without switching anything, which is why MP_OpenRomDevice
    // checks the mode afterwards.
    if (m_resetMode == 0) return 1;
    m_record.device.noReset = 0;
    if (b[1] == 0xB0 && (b[0] == 0x13 || b[0] == 0x14)) return ResetDevice(kResetToStoredCode, 0);
    return ResetDevice(kResetToUpdateCode, m_resetMode);
  }

  if (!inVendor) {
    // Already in ROM: not switched, except the family that must always be restarted into it.
    m_record.device.noReset = 1;
    b = readIdentification();
    // Bytes 0x04 and 0x31 give 0x3000 and go on to the reset; other values are done here.
    if ((((b[1] & 0xF0) << 8) | (b[0] & 0xF0)) != 0x3000) return 1;
  }

  m_record.device.noReset = 0;
  const uint32_t option = m_station.OptionWord();
  const int32_t memoryType = m_station.MemoryTypeCode() & 0xFF;
  uint16_t parameter;
  // The order of the tests matters: the first condition overrides the library choice, and only
  // without either option bit does the memory type itself become the parameter, so EEPROM8 passes
  // 2.
  if ((option & kOptRomEntry2) || m_resetMode == 5)
    parameter = 2;
  else if (option & kOptLibType)
    parameter = (ConfigInt("Lib Type", 0) != 0 && memoryType == 0) ? 1 : 0;
  else
    parameter = static_cast<uint16_t>(memoryType);
  return ResetDevice(kResetToUpdateCode, parameter);
}

int CDevFlow::MP_OpenRomDevice() {
  CTraceScope trace("CMpFlow4::MP_OpenRomDevice");
  ReportStatus(kMsgStatusText, kWaitDeviceToReset, 0);
  ReportStatus(kMsgProgress, 0, 0);
  if (!MP_ResetToRomCode()) {
    TraceFailure(trace, "Device ResetToUpdateFW Fail");
    ReportStatus(kMsgFail, kResetDeviceFail, 0);
    return 0;
  }
  // A successful return above may mean that no reset took place, so the mode is read from the
  // camera again before any caller starts to write.
  if (IsCacheMode()) {
    TraceFailure(trace, "Device is not in rom mode");
    ReportStatus(kMsgFail, kDeviceIsNotInRomMode, 0);
    return 0;
  }
  return 1;
}

int CDevFlow::ResetDevice(int kind, uint16_t parameter) {
  CTraceScope trace("CMpFlow::ResetDevice");
  // Checked before the camera is touched, so a stop request leaves the device and its handle as
  // they are.
  if (m_station.IsStopRequested()) return 0;
  if (kind != kResetToUpdateCode && kind != kResetToStoredCode) return 0;
  const uint32_t waitMs = static_cast<uint32_t>(ConfigInt("Wait Time", 5000));
  // The reopen calls work on a copy, and m_device changes only once the outcome is known. The
  // parameter is used by the update-code reset alone.
  DevInst device = m_device;
  const int back =
      kind == kResetToStoredCode
          ? Cam().KvCam_ResetToRomAndReopen(&device, m_transportFlags, waitMs)
          : Cam().KvCam_ResetToUpdateFWAndReopen(&device, parameter, m_transportFlags, waitMs);
  // Either way the old device is gone: the camera found again, or none.
  m_device = back ? device : 0;
  return back ? 1 : 0;
}
