#pragma once

#include <cstdint>

// Maps a libusb result code (LIBUSB_ERROR_*) onto the system error numbers of
// platform/SystemError.h; 0 and positive values (bytes moved) map to kSysOk.
uint32_t SystemErrorFromLibusb(int libusbError);
