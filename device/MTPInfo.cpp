/*
 * Runs the MTP download: prepare the read-back buffer, enter ROM code, then program the image. A
 * failing step skips the later ones, but the device information is refreshed either way.
 */
#include "device/MTPInfo.h"

#include <span>

#include "base/StatusOutput.h"
#include "base/Trace.h"
#include "device/HandlerFlowContext.h"
#include "memory/MtpUpdate.h"

int CMTPInfo::MTP_Download() {
  CTraceScope trace("CMTPInfo::MTP_Download");
  int result = 0;
  if (ReplaceReadBackForImage() && MP_OpenRomDevice()) {
    CHandlerFlowContext flow(*this);
    if (CMpFlow_MTP(flow).MtpUpdate(std::span<uint8_t>(Record().image.image))) {
      ReportStatus(kMsgProgress, 100, 0);
      ReportStatus(kMsgPass, kDownloadMTPCodeSucceed, 0);
      result = 1;
    }
  }
  RefreshDeviceInfo();
  return result;
}
