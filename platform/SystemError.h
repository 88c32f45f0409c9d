#pragma once

#include <cstdint>

// System error numbers as the camera protocol reports them: a failed transfer's error e
// becomes (e & 0xFFFF) | 0x80070000 in a transport result. The platform layer maps its own
// errors (errno, libusb codes) onto these numbers.
enum SystemError : uint32_t {
  kSysOk = 0,
  kSysInvalidFunction = 1,
  kSysGenFailure = 31,  // a stalled or refused request
  kSysNotSupported = 50,
  kSysInvalidParameter = 87,
  kSysSemTimeout = 121,  // the device did not answer in time
  kSysInsufficientBuffer = 122,
  kSysBusy = 170,
  kSysNoAccess = 5,               // no permission on the device node
  kSysNotReady = 21,              // the device is busy waking up or resetting; try again
  kSysDeviceNotConnected = 1167,  // 0x48F: the device left the bus
  kSysNotFound = 1168,            // the unit, control or interface named does not exist
  kSysNotEnoughMemory = 8,
  kSysInvalidData = 13,           // the camera found the value out of its range
  kSysBadCommand = 22,            // the camera does not implement the request it was sent
  kSysDeviceNotAvailable = 4319,  // the camera's power state does not allow the request
  kSysInvalidState = 5023,        // the camera is in no state to take the request
};

// Maps an errno value (as usbfs and V4L2 return them) onto the numbers above.
uint32_t SystemErrorFromErrno(int err);
