#pragma once

#include <cstdint>

// System error numbers as the camera protocol reports them: a failed transfer's error e
// becomes (e & 0xFFFF) | 0x80070000 in a transport result. The platform layer maps its own
// errors (errno, libusb codes) onto these numbers.
enum SystemError : uint32_t {
  kSysOk = 0,
  kSysInvalidFunction = 1,
  kSysGenFailure = 31,           // a stalled or refused request
  kSysNotSupported = 50,
  kSysInvalidParameter = 87,
  kSysSemTimeout = 121,          // the device did not answer in time
  kSysInsufficientBuffer = 122,
  kSysBusy = 170,
  kSysNoAccess = 5,              // no permission on the device node
  kSysNotReady = 21,             // the device is busy waking up or resetting; try again
  kSysDeviceNotConnected = 1167,  // 0x48F: the device left the bus
};

// Maps an errno value (as usbfs and V4L2 return them) onto the numbers above.
uint32_t SystemErrorFromErrno(int err);
