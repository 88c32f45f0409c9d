/*
 * Guards one process-wide capture with a mutex, so that starting, stopping and querying it may
 * come from different threads. Stopping when none runs does nothing.
 */
#include "base/DebugLog.h"

#include <mutex>

#include "base/Trace.h"
#include "platform/DebugChannel.h"

namespace {

std::mutex g_captureMutex;

CDebugLogCapture& Capture() {
  static CDebugLogCapture s_capture;
  return s_capture;
}

}  // namespace

bool StartDebugLogCapture(const std::string& programDirectory) {
  std::lock_guard lock(g_captureMutex);
  return Capture().Start(programDirectory + "DebugLog.txt");
}

void StopDebugLogCapture() {
  std::lock_guard lock(g_captureMutex);
  if (!Capture().IsRunning()) return;
  // Must precede Stop, while the capture still takes lines.
  DebugTrace("Exit Debug Thread");
  Capture().Stop();
}

bool IsDebugLogCaptureRunning() {
  std::lock_guard lock(g_captureMutex);
  return Capture().IsRunning();
}
