#include "platform/linux/LibusbError.h"

#include <libusb.h>

#include "platform/SystemError.h"

uint32_t SystemErrorFromLibusb(int libusbError) {
  if (libusbError >= 0) return kSysOk;
  switch (libusbError) {
    case LIBUSB_ERROR_PIPE:  // the device stalled the request
      return kSysGenFailure;
    case LIBUSB_ERROR_NO_DEVICE:
      return kSysDeviceNotConnected;
    case LIBUSB_ERROR_NOT_FOUND:  // no such interface (claim), or no driver on it (detach)
      return kSysNotFound;
    case LIBUSB_ERROR_TIMEOUT:
      return kSysSemTimeout;
    case LIBUSB_ERROR_ACCESS:
      return kSysNoAccess;
    case LIBUSB_ERROR_BUSY:
      return kSysBusy;
    case LIBUSB_ERROR_INVALID_PARAM:
      return kSysInvalidParameter;
    case LIBUSB_ERROR_OVERFLOW:
      return kSysInsufficientBuffer;
    case LIBUSB_ERROR_NOT_SUPPORTED:
      return kSysNotSupported;
    case LIBUSB_ERROR_NO_MEM:
      return kSysNotEnoughMemory;
    // IO: usbfs refused the request at submission (EBUSY: a class request to an interface
    // that the camera driver holds) or the link failed (EPROTO, EILSEQ, ETIME).
    default:  // IO, INTERRUPTED, OTHER
      return kSysGenFailure;
  }
}
