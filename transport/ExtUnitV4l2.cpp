/*
 * Carries extension unit commands, status and data blocks as UVC queries through
 * IExtensionUnitControl. Query turns a failed transfer into a logged system error result. The
 * first command with a data phase also fetches the block length, which GetData and SetData then
 * take from DataControlSize(), so such a command has to go out before a block is moved.
 */
#include "transport/ExtUnitV4l2.h"

#include "base/Trace.h"
#include "platform/SystemError.h"

CExtUnitV4l2::CExtUnitV4l2(IExtensionUnitControl& unit, uint8_t unitId, ICommandLock* lock)
    : CExtUnitBase(lock), m_unit(unit), m_unitId(unitId) {}

uint32_t CExtUnitV4l2::Query(uint8_t selector, uint8_t request, uint8_t* data, uint16_t size,
                             const char* failText) {
  const TransferResult r = m_unit.Query(m_unitId, selector, request, data, size);
  if (r.ok()) return 0;
  DebugTrace(failText, static_cast<int>(r.error));
  // Reported as a system error result, which the block loops see as negative.
  return VcmdFromSystemError(r.error);
}

uint32_t CExtUnitV4l2::LearnDataLength() {
  if (m_dataLengthKnown) return 0;
  uint8_t length[2] = {};
  const uint32_t r = Query(kDataSelector, kUvcGetLen, length, 2, "GetDataLength failed %d\n");
  if (r != 0) return r;
  // The length arrives low byte first: bytes 00 04 give 1024. A failed query or an unusable length
  // leaves m_dataLengthKnown false, so the next command with a data phase asks again.
  const uint16_t reported = static_cast<uint16_t>(length[0] | length[1] << 8);
  if (!IsUsableDataControlSize(reported)) {
    DebugTrace("The camera reports a data control of %u bytes, not a usable size\n",
               static_cast<unsigned>(reported));
    return VcmdFromSystemError(kSysNotSupported);
  }
  SetDataControlSize(reported);
  m_dataLengthKnown = true;
  return 0;
}

uint32_t CExtUnitV4l2::SetCmd(uint8_t* cmd) {
  // Only a command with a data phase (opcode bit 7) needs the length; the status clear and the
  // size command go out without it.
  constexpr uint8_t kDataPhase = 0x80;
  if (cmd[1] & kDataPhase) {
    const uint32_t r = LearnDataLength();
    if (r != 0) return r;
  }
  return Query(kCommandSelector, kUvcSetCur, cmd, 8, "SetCmd failed %d\n");
}

uint32_t CExtUnitV4l2::GetCmdStatus(uint8_t* status8) {
  return Query(kCommandSelector, kUvcGetCur, status8, 8, "GetCmdStatus failed %d\n");
}

uint32_t CExtUnitV4l2::GetData(uint8_t* block) {
  return Query(kDataSelector, kUvcGetCur, block, static_cast<uint16_t>(DataControlSize()),
               "GetData failed %d\n");
}

uint32_t CExtUnitV4l2::SetData(const uint8_t* block) {
  // A SET query only reads the buffer.
  return Query(kDataSelector, kUvcSetCur, const_cast<uint8_t*>(block),
               static_cast<uint16_t>(DataControlSize()), "SetData failed %d\n");
}

uint32_t CExtUnitV4l2::ChangeDataControlSize(uint16_t* size) {
  if (size == nullptr) return 0;
  const uint32_t current = DataControlSize();
  // Returns 1 when the wanted size is already in force. Otherwise the result is 0 and the caller's
  // variable is overwritten: with 1024 in force, a request for 512 ends with *size at 1024.
  if (*size == current) return 1;
  DebugTrace("ChangeDataControlSize: the camera stack keeps %u bytes\n", current);
  *size = static_cast<uint16_t>(current);
  return 0;
}
