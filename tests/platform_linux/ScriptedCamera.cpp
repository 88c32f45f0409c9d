/*
 * Plays a UVC camera in memory: a control transfer is logged, then sorted by request type into
 * descriptors, class requests on the control interface, or vendor requests. The lock is taken at
 * that entry and held until the answer is ready, so the private helpers must not take it again, as
 * std::mutex is not recursive. Tests arrange the behaviour through locked setters and read the log
 * back. Control contents, vendor memory and the last error code persist between transfers.
 */
#include "tests/platform_linux/ScriptedCamera.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/VendorIdentity.h"
#include "platform/SystemError.h"

namespace {
void Put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}

// Sends the shorter of the stored and requested lengths, and a short answer still counts as
// success: a 24-byte string asked for with length 255 gives transferred = 24. With nothing to
// copy, memcpy is skipped, because a pointer may then be null.
TransferResult CopyOut(const std::vector<uint8_t>& from, uint8_t* data, uint16_t length) {
  uint16_t n = uint16_t(std::min<size_t>(from.size(), length));
  if (n) std::memcpy(data, from.data(), n);
  return {0, n};
}
}  // namespace

// Descriptor answers string index 0 itself, so slot 0 is filler and the three texts land on
// indexes 1 to 3, which the device descriptor names.
CScriptedCamera::CScriptedCamera(std::string manufacturer, std::string product, std::string serial)
    : m_strings{"", std::move(manufacturer), std::move(product), std::move(serial)} {}

std::vector<uint8_t> CScriptedCamera::DeviceDescriptor() const {
  std::vector<uint8_t> d = {18, 1, 0x00, 0x02, 0xEF, 0x02, 0x01, 64};
  Put16(d, kControllerVendorId);
  Put16(d, kProductId);
  Put16(d, 0x0100);
  d.insert(d.end(), {1, 2, 3, 1});
  return d;
}

std::vector<uint8_t> CScriptedCamera::ConfigurationDescriptor() const {
  std::vector<uint8_t> c = {9, 2, 0, 0, 2, 1, 0, 0x80, 250};
  c.insert(c.end(), {8, 11, 0, 2, 14, 3, 0, 0});                         // interface association
  c.insert(c.end(), {9, 4, kControlInterface, 0, 0, 14, 1, 0, 0});       // video control
  c.insert(c.end(), {13, 0x24, 1, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 1, 1});  // header, 1 stream
  // Extension unit: GUID of the command set, 3 controls (10, 11 and 12 present).
  std::vector<uint8_t> xu = {0,    0x24, 6,    kUnitId, 0x8C, 0xA7, 0x29, 0x12, 0xB4,
                             0x47, 0x94, 0x40, 0xB0,    0xCE, 0xDB, 0x07, 0x38, 0x6F,
                             0xB9, 0x38, 3,    1,       1,    2,    0x00, 0x0E, 0};
  // Bytes 24 and 25 are the control bitmap, low byte first, with bit n for selector n + 1. The
  // default 0x0E00 sets bits 9 to 11, which are selectors 10 to 12.
  xu[24] = uint8_t(m_bitmap);
  xu[25] = uint8_t(m_bitmap >> 8);
  xu[0] = uint8_t(xu.size());
  c.insert(c.end(), xu.begin(), xu.end());
  c.insert(c.end(), {9, 4, 1, 0, 0, 14, 2, 0, 0});  // video streaming
  // The total covers every descriptor, so it is written last: 9 + 8 + 9 + 13 + 27 + 9 = 75, stored
  // as 0x4B, 0x00.
  uint16_t total = uint16_t(c.size());
  c[2] = uint8_t(total);
  c[3] = uint8_t(total >> 8);
  return c;
}

void CScriptedCamera::SetDataControlLength(uint16_t length) {
  std::lock_guard lock(m_mutex);
  m_dataLength = length;
}

std::vector<std::string> CScriptedCamera::Log() {
  std::lock_guard lock(m_mutex);
  return m_log;
}

TransferResult CScriptedCamera::Descriptor(uint16_t wValue, uint8_t* data, uint16_t length) {
  uint8_t type = uint8_t(wValue >> 8), index = uint8_t(wValue);
  if (type == 1) return CopyOut(DeviceDescriptor(), data, length);
  if (type == 2 && index == 0) return CopyOut(ConfigurationDescriptor(), data, length);
  if (type == 3 && index == 0) return CopyOut({4, 3, 0x09, 0x04}, data, length);
  if (type == 3 && index < 4) {
    std::vector<uint8_t> s = {0, 3};
    for (char ch : m_strings[index]) Put16(s, uint8_t(ch));
    s[0] = uint8_t(s.size());
    return CopyOut(s, data, length);
  }
  return {kSysGenFailure, 0};
}

void CScriptedCamera::OmitControl(uint8_t selector) {
  std::lock_guard lock(m_mutex);
  // Selector 11 clears bit 10, turning 0x0E00 into 0x0A00. Only the descriptor changes;
  // ControlQuery does not consult the bitmap and still answers.
  m_bitmap = uint16_t(m_bitmap & ~(1u << (selector - 1)));
}

void CScriptedCamera::StallNext(uint8_t selector, int errorCode) {
  std::lock_guard lock(m_mutex);
  m_stallSelector = selector;
  m_stallCode = errorCode;
}

TransferResult CScriptedCamera::ControlQuery(uint8_t unitId, uint8_t selector, uint8_t request,
                                             uint8_t* data, uint16_t size) {
  constexpr uint8_t kGetInfo = 0x86, kErrorCodeSelector = 2;
  if (unitId == 0 && selector == kErrorCodeSelector && request == kUvcGetCur) {
    if (m_errorCode < 0) return {kSysGenFailure, 0};
    return CopyOut({uint8_t(m_errorCode)}, data, size);
  }
  if (unitId != kUnitId || selector < 10 || selector > kReadOnlySelector) {
    m_errorCode = 5;  // invalid unit
    return {kSysGenFailure, 0};
  }
  const uint16_t controlLength = selector == 10                  ? 8
                                 : selector == kReadOnlySelector ? 4
                                                                 : m_dataLength;
  std::vector<uint8_t>& control = m_controls[selector];
  // Resizing keeps the bytes already stored and fills new ones with zero, so GET_CUR before any
  // SET_CUR returns zeros.
  control.resize(controlLength);
  // Other requests, such as GET_LEN, leave an armed stall in place. Disarming it here makes it
  // strike once.
  if ((request == kUvcGetCur || request == kUvcSetCur) && m_stallSelector == selector) {
    m_stallSelector = -1;
    m_errorCode = m_stallCode;
    return {kSysGenFailure, 0};
  }
  m_errorCode = 0;
  switch (request) {
    case kUvcGetLen: {
      std::vector<uint8_t> len;
      Put16(len, controlLength);
      return CopyOut(len, data, size);
    }
    case kGetInfo:
      return CopyOut({uint8_t(selector == kReadOnlySelector ? 0x01 : 0x03)}, data, size);
    case kUvcGetCur:
      return CopyOut(control, data, size);
    case kUvcSetCur:
      if (size != controlLength || selector == kReadOnlySelector) return {kSysGenFailure, 0};
      std::memcpy(control.data(), data, size);
      return {0, size};
    default:
      return {kSysGenFailure, 0};
  }
}

TransferResult CScriptedCamera::ControlTransfer(uint8_t bmRequestType, uint8_t bRequest,
                                                uint16_t wValue, uint16_t wIndex, uint8_t* data,
                                                uint16_t length, uint32_t) {
  std::lock_guard lock(m_mutex);
  char line[64];
  std::snprintf(line, sizeof line, "%02x %02x %04x %04x %u", bmRequestType, bRequest, wValue,
                wIndex, length);
  m_log.push_back(line);
  if (bmRequestType == 0x80 && bRequest == 6) return Descriptor(wValue, data, length);
  // The high byte of wIndex is the unit and the low byte the interface; the selector is the high
  // byte of wValue. So 0x0300 with 0x0A00 means selector 10 of unit 3 on interface 0.
  if ((bmRequestType == 0x21 || bmRequestType == 0xA1) && uint8_t(wIndex) == kControlInterface)
    return ControlQuery(uint8_t(wIndex >> 8), uint8_t(wValue >> 8), bRequest, data, length);
  if (bRequest == kStallRequest) return {kSysGenFailure, 0};
  if (bRequest == kSilentRequest) return {kSysSemTimeout, 0};
  if (bmRequestType == 0x40 && bRequest == 0x24) {
    m_vendorMemory[wIndex].assign(data, data + length);
    return {0, length};
  }
  // Indexing the map creates an empty entry for a wIndex never written, so such a read succeeds
  // with 0 bytes.
  if (bmRequestType == 0xC0 && bRequest == 0x25)
    return CopyOut(m_vendorMemory[wIndex], data, length);
  return {kSysGenFailure, 0};
}
