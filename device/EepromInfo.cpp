/*
 * Burns the loaded image into an EEPROM by one of two routes, for 16-bit and 8-bit addressing.
 * Each needs a read-back buffer and then ROM mode before the update starts, and reports success
 * only after it.
 */
#include "device/EepromInfo.h"

#include <span>

#include "base/StatusOutput.h"
#include "base/Trace.h"
#include "device/HandlerFlowContext.h"
#include "memory/EepromUpdate.h"

int CEepromInfo::EEU16_Download() {
  CTraceScope trace("CEepromInfo::EEU16_Download");
  if (!InsertSerialNumber()) return 0;

  int result = 0;
  // Evaluated left to right: without the buffer the camera is not switched to ROM mode.
  if (ReplaceReadBackForImage() && MP_OpenRomDevice()) {
    CHandlerFlowContext flow(*this);
    if (CMpFlow_Eeprom(flow).EepromUpdate(std::span<uint8_t>(Record().image.image))) {
      ReportStatus(kMsgProgress, 100, 0);
      ReportStatus(kMsgPass, kDownloadEEPROMCodeSucceed, 0);
      result = 1;
    }
  }
  // Runs after a failed burn too.
  RefreshDeviceInfo();
  return result;
}

int CEepromInfo::EEU8_Download() {
  CTraceScope trace("CEepromInfo::EEU8_Download");
  int result = 0;
  if (ReplaceReadBackForImage() && MP_OpenRomDevice()) {
    CHandlerFlowContext flow(*this);
    if (CMpFlow_Eeprom(flow).Eeprom8Update(std::span<uint8_t>(Record().image.image))) {
      ReportStatus(kMsgProgress, 100, 0);
      ReportStatus(kMsgPass, kDownloadEEPROMCodeSucceed, 0);
      result = 1;
    }
  }
  RefreshDeviceInfo();
  return result;
}
