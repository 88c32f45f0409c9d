/*
 * Folds errno values into the smaller set of protocol numbers; several causes share one number, so
 * the original errno cannot be recovered from it, and a value without its own case becomes
 * kSysGenFailure rather than passing as success.
 */
#include "platform/SystemError.h"

#include <cerrno>

uint32_t SystemErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return kSysOk;
    case ENODEV:
    case ENXIO:
    case ESHUTDOWN:
    case ENOENT:
      return kSysDeviceNotConnected;
    case ETIMEDOUT:
      return kSysSemTimeout;
    case EPIPE:
    case EPROTO:
    case EILSEQ:
    case EIO:
      return kSysGenFailure;
    case EACCES:
    case EPERM:
      return kSysNoAccess;
    case EBUSY:
      return kSysBusy;
    case EINVAL:
      return kSysInvalidParameter;
    case ENOBUFS:
    case EOVERFLOW:
      return kSysInsufficientBuffer;
    case ENOTTY:
    case EOPNOTSUPP:
      return kSysNotSupported;
    default:
      return kSysGenFailure;
  }
}
