#pragma once

#include <string>

class CQuillmarkStation;
class IDeviceMonitor;

// True when a window can be shown: a display, or a Qt platform chosen explicitly.
bool HasDisplay();

// Shows text in a message box and waits for OK; false when no window can be shown.
bool ShowStartupMessage(const std::string& text);

// Runs the burner dialog modally until the operator closes it; false when no window could
// be shown.
bool RunQuillmarkDialog(CQuillmarkStation& station, const std::string& programDirectory,
                        IDeviceMonitor* monitor);
