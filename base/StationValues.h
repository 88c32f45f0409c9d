#pragma once

#include <cstdint>

// Process-wide values that start-up sets and several layers read.

// The edition value: "Customize UI" while the start-up memory handler is built, 2 (the
// serial-number burner) for the rest of the run.
int32_t EditionValue();
void SetEditionValue(int32_t edition);

// "Ini Type": 1 reads the IC INI files of the program directory, anything else the built-in
// IC INI texts.
int32_t IcIniType();
void SetIcIniType(int32_t iniType);

// The transport path chosen from "Lib Type" at start-up. Path 0 sends USB vendor and class
// requests to the camera itself (libusb over usbfs); paths 1 and 2 both reach the extension
// unit through the camera stack (V4L2), the one camera stack there is.
enum TransportPath : int32_t {
  kTransportUsb = 0,
  kTransportExtensionUnit = 1,
  kTransportExtensionUnit2 = 2,
};
int32_t TransportSelection();
void SetTransportSelection(int32_t path);
