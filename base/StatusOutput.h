#pragma once

#include <cstdint>

#include "base/StatusCodes.h"

// Status messages posted to the running dialog (WM_USER + n).
enum StatusMessage : uint32_t {
  kMsgWorkerEnded = 1042,     // the worker thread is ending
  kMsgProgress = 1043,        // wParam: percent
  kMsgFail = 1044,            // wParam: failure code
  kMsgPass = 1046,            // wParam: success code
  kMsgStatusText = 1047,      // wParam: code whose text goes to the status line, or 0
  kMsgDetect = 1048,          // wParam: 41906 found, 41511 none, 0 after an information refresh
  kMsgImageChecked = 1050,    // the image check after a firmware choice is done
  kMsgAdvanceSerial = 1053,   // the write step succeeded: advance the serial number
  kMsgForwardDeviceInfo = 1055,  // ask the dialog to forward 1077 to the worker
};

// Where status messages go: the running dialog, or none.
class IStatusTarget {
 public:
  virtual ~IStatusTarget() = default;
  // Posts; never waits for the receiver.
  virtual void PostStatus(uint32_t message, uint64_t wParam, int64_t lParam) = 0;
};

void SetStatusTarget(IStatusTarget* target);

// Posts to the target (when there is one) and keeps the run's error code: every message
// but 1042 sets it to wParam, and the success codes that end an operation clear it.
void ReportStatus(uint32_t message, uint64_t wParam, int64_t lParam);

int32_t GetErrorCode();
void SetErrorCode(int32_t code);
