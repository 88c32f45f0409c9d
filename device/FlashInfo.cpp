/*
 * Parses serial-flash images and burns them. The burn runs as a chain in which each step needs the
 * one before: serial number, ROM mode, two acceleration setups, flash update. The first failure
 * ends it with result 0.
 */
#include "device/FlashInfo.h"

#include <span>

#include "base/StatusOutput.h"
#include "base/Trace.h"
#include "device/HandlerFlowContext.h"
#include "device/Station.h"
#include "image/SerialInsertion.h"
#include "memory/AccelerateSetup.h"
#include "memory/FlashUpdate.h"
#include "transport/KvCam.h"

int CFlashInfo::ParseImage(const uint8_t* image, uint32_t size) {
  // Behind the MIPI bridge the image is the 7309's own and is not parsed.
  if (Station().BusTypeCode() == 2) return 1;
  return ParseOwnImage(image, size);
}

int CFlashInfo::FFU_Download() {
  CTraceScope trace("CFlashInfo::FFU_Download");
  // Leaves before the camera is touched, so this exit needs no refresh.
  if (!InsertSerialNumber()) return 0;

  int result = 0;
  if (MP_OpenRomDevice()) {
    CHandlerFlowContext flow(*this);
    if (!AccelerateSetup7348(flow)) {
      TraceFailure(trace, "Accelerate7348Download Fail\n");
    } else if (!AccelerateSetup7399(flow)) {
      TraceFailure(trace, "Accelerate7399Download Fail\n");
    } else if (CMpFlow_Flash(flow).FlashUpdate(std::span<uint8_t>(Record().image.image))) {
      CDeviceIdentity& device = Record().device;
      // Read again because the new code may present other ids than the old.
      Cam().KvCam_GetIds(&device.vid, &device.pid, &device.rev, &device.manufacturer);
      ReportStatus(kMsgProgress, 100, 0);
      ReportStatus(kMsgPass, kFirmwareUpdateSucceed, 0);
      result = 1;
    }
  }
  // After ROM mode was tried, the texts are rebuilt whether or not the burn succeeded.
  RefreshDeviceInfo();
  return result;
}
