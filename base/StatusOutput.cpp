#include "base/StatusOutput.h"

#include <algorithm>
#include <array>
#include <atomic>

namespace {

std::atomic<IStatusTarget*> g_statusTarget{nullptr};
std::atomic<int32_t> g_errorCode{0};

// The successes that end a whole operation; other success texts leave a failure standing.
constexpr std::array<uint32_t, 7> kClearingSuccessCodes = {
    kReadFlashCodeSucceed,      kFirmwareUpdateSucceed, kReadEEPROMCodeSucceed,
    kDownloadEEPROMCodeSucceed, kReadMTPCodeSucceed,    kDownloadMTPCodeSucceed,
    kDownloadOTPSucceed};

bool ClearsErrorCode(int32_t code) {
  return std::find(kClearingSuccessCodes.begin(), kClearingSuccessCodes.end(),
                   static_cast<uint32_t>(code)) != kClearingSuccessCodes.end();
}

}  // namespace

void SetStatusTarget(IStatusTarget* target) { g_statusTarget.store(target); }

void ReportStatus(uint32_t message, uint64_t wParam, int64_t lParam) {
  // The code is recorded before the post so that the dialog, reacting on its own thread,
  // already sees the code of the message it handles.
  if (message == kMsgWorkerEnded) {
    int32_t current = g_errorCode.load();
    if (ClearsErrorCode(current)) g_errorCode.compare_exchange_strong(current, 0);
  } else {
    int32_t code = static_cast<int32_t>(wParam);
    g_errorCode.store(ClearsErrorCode(code) ? 0 : code);
  }

  if (IStatusTarget* target = g_statusTarget.load()) target->PostStatus(message, wParam, lParam);
}

int32_t GetErrorCode() { return g_errorCode.load(); }

void SetErrorCode(int32_t code) { g_errorCode.store(code); }
