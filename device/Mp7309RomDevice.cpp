// The ROM entry of a 7309 behind the MIPI bridge: the 7309 is switched to its update code
// through the bridge, which itself stays on the bus.

#include "base/StatusCodes.h"
#include "base/StatusOutput.h"
#include "base/Trace.h"
#include "device/DevFlow.h"
#include "transport/KvCam.h"

int CDevFlow::MP_Open7309RomDevice() {
  CTraceScope trace("CMpFlow5::MP_Open7309RomDevice");
  Cam().KvCam_BridgeSetup(kBridgeDefaultPieceSize, m_transportFlags);
  ReportStatus(kMsgStatusText, kWaitDeviceToReset, 0);
  if (m_device == 0) return 0;
  switch (Cam().KvCam_BridgeGetMode(0)) {
    case 0:
      // No 7309 answers behind the bridge. The failure is reported, or the dialog would go
      // on waiting for the outcome of the burn.
      TraceFailure(trace, "Can't Enter rom code!");
      ReportStatus(kMsgFail, kCantEnterRomCode, 0);
      return 0;
    case 1:
      return 1;  // already in its update code
    default:
      break;
  }
  if (!Cam().KvCam_BridgeResetToUpdateFW(0)) {
    TraceFailure(trace, "Devcie ResetToUpdateFW Fail");
    ReportStatus(kMsgFail, kResetDeviceFail, 0);
    return 0;
  }
  if (!Cam().KvCam_BridgeWaitMode1()) {
    TraceFailure(trace, "Can't Enter ROM Code");
    ReportStatus(kMsgFail, kResetDeviceFail, 0);
    return 0;
  }
  return 1;
}
