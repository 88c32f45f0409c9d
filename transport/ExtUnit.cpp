/*
 * Carries the command and data blocks of the base class as USB control transfers to one extension
 * unit. Each transfer method picks a direction, a request and a selector, lets ControlRequest
 * address the unit, and turns a system error into a command error. Changing the data control size
 * is a longer exchange, since the size the camera reports decides how many bytes later data blocks
 * have.
 */
#include "transport/ExtUnit.h"

#include "base/Trace.h"
#include "platform/ExtensionUnitControl.h"
#include "transport/SyncOperate.h"

namespace {
constexpr uint8_t kClassOut = 0x21;  // class request, host to interface
constexpr uint8_t kClassIn = 0xA1;   // class request, interface to host
}  // namespace

CExtUnit::CExtUnit(IUsbDevice& device, uint8_t unitId, uint8_t interfaceNumber, ICommandLock* lock)
    : CExtUnitBase(lock), m_device(device), m_unitId(unitId), m_interfaceNumber(interfaceNumber) {}

TransferResult CExtUnit::ControlRequest(uint8_t requestType, uint8_t request, uint8_t selector,
                                        uint8_t* data, uint16_t length) {
  // The selector goes in the high byte of wValue, the unit in the high byte of wIndex above the
  // interface: selector 2 on unit 4 of interface 1 gives 0x0200 and 0x0401.
  return m_device.ControlTransfer(requestType, request, static_cast<uint16_t>(selector << 8),
                                  static_cast<uint16_t>(m_unitId << 8 | m_interfaceNumber), data,
                                  length, kRequestTimeoutMs);
}

uint32_t CExtUnit::SetCmd(uint8_t* cmd) {
  const TransferResult r = ControlRequest(kClassOut, kUvcSetCur, kCommandSelector, cmd, 8);
  if (r.ok()) return 0;
  DebugTrace("SetCmd failed %d\n", static_cast<int>(r.error));
  return VcmdFromSystemError(r.error);
}

uint32_t CExtUnit::GetCmdStatus(uint8_t* status8) {
  const TransferResult r = ControlRequest(kClassIn, kUvcGetCur, kCommandSelector, status8, 8);
  if (r.ok()) return 0;
  DebugTrace("GetCmdStatus failed %d\n", static_cast<int>(r.error));
  return VcmdFromSystemError(r.error);
}

// Moves one whole data block, so the buffer must have room for DataControlSize() bytes even if the
// caller wants fewer.
uint32_t CExtUnit::GetData(uint8_t* block) {
  const TransferResult r = ControlRequest(kClassIn, kUvcGetCur, kDataSelector, block,
                                          static_cast<uint16_t>(DataControlSize()));
  if (r.ok()) return 0;
  DebugTrace("GetData failed %d\n", static_cast<int>(r.error));
  return VcmdFromSystemError(r.error);
}

uint32_t CExtUnit::SetData(const uint8_t* block) {
  // An OUT transfer only reads the buffer.
  const TransferResult r =
      ControlRequest(kClassOut, kUvcSetCur, kDataSelector, const_cast<uint8_t*>(block),
                     static_cast<uint16_t>(DataControlSize()));
  if (r.ok()) return 0;
  DebugTrace("SetData failed %d\n", static_cast<int>(r.error));
  return VcmdFromSystemError(r.error);
}

// Returns 1 only when the wanted size is in force, unlike the transfer methods, where 0 is
// success.
uint32_t CExtUnit::ChangeDataControlSize(uint16_t* size) {
  if (size == nullptr) return 0;
  const uint32_t current = DataControlSize();
  if (*size == current) return 1;
  // A size the scratch buffer cannot hold is never asked for.
  if (!IsUsableDataControlSize(*size)) {
    DebugTrace("ChangeDataControlSize: %u bytes is not a usable data control size\n",
               static_cast<unsigned>(*size));
    *size = static_cast<uint16_t>(current);
    return 0;
  }
  // The lock spans the request and the read-back, so both belong to one exchange.
  CSyncOperate sync(CommandLock(), "CExtUnit::ChangeDataControlSize");
  if (!sync.Proceed()) return 0;
  const uint16_t wanted = *size;
  if (RequestDataControlSize(wanted) != 0) {
    *size = static_cast<uint16_t>(current);
    return 0;
  }
  uint8_t length[2] = {};
  const TransferResult r = ControlRequest(kClassIn, kUvcGetLen, kDataSelector, length, 2);
  if (!r.ok()) {
    *size = static_cast<uint16_t>(current);
    ReportCmdError("ChangeDataControlSize SetCmd", VcmdFromSystemError(r.error));
    return 0;
  }
  const uint16_t reported = static_cast<uint16_t>(length[0] | length[1] << 8);
  // Later block transfers clear and fill the scratch buffer by this size, so the camera's answer
  // is checked like the caller's wish.
  if (!IsUsableDataControlSize(reported)) {
    DebugTrace("ChangeDataControlSize: the camera reports %u bytes, not a usable size\n",
               static_cast<unsigned>(reported));
    *size = static_cast<uint16_t>(current);
    return 0;
  }
  // The camera's answer wins: asked for 1024 and told 512, the object works with 512, hands 512
  // back and returns 0.
  SetDataControlSize(reported);
  if (reported == wanted) return 1;
  *size = reported;
  return 0;
}
