#pragma once

#include <string>

// The "Debug Log" capture of the process's trace output into directory + "DebugLog.txt".
// False when the file cannot be created; start-up then goes on without a capture.
bool StartDebugLogCapture(const std::string& programDirectory);

// Sends "Exit Debug Thread", which is then the file's last line, and ends the capture. The
// wait for the capture thread is bounded, so the exit never hangs on it.
void StopDebugLogCapture();

bool IsDebugLogCaptureRunning();
