#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/CommandLock.h"
#include "platform/DebugChannel.h"
#include "platform/UsbDevice.h"

// One control transfer as the device saw it.
struct CUsbTransfer {
  uint8_t requestType = 0;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint16_t length = 0;
  uint32_t timeoutMs = 0;
  std::vector<uint8_t> out;  // the data of an OUT transfer
  bool in() const { return (requestType & 0x80) != 0; }
};

inline std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]);
    s += b;
  }
  return s;
}

// A USB device that records every control transfer. IN transfers are answered from a byte
// stream (data blocks and vendor reads), the status block (GET_CUR on the command control) and
// the data control length (GET_LEN); any transfer can be made to fail.
class CFakeUsbDevice final : public IUsbDevice {
 public:
  std::vector<CUsbTransfer> transfers;
  std::vector<uint8_t> inStream;  // handed out in order by IN data transfers
  size_t inPos = 0;
  uint8_t status[8] = {};
  uint32_t statusError = 0;  // fails the status read with this system error
  uint16_t dataControlLength = 8;
  // A non-zero result fails the transfer (index counts from 0) with that system error.
  std::function<uint32_t(const CUsbTransfer&, size_t index)> fail;

  void FillStream(size_t n) {
    inStream.resize(n);
    for (size_t i = 0; i < n; ++i) inStream[i] = static_cast<uint8_t>(i * 7 + 1);
  }

  TransferResult ControlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue,
                                 uint16_t wIndex, uint8_t* data, uint16_t length,
                                 uint32_t timeoutMs) override {
    CUsbTransfer t{bmRequestType, bRequest, wValue, wIndex, length, timeoutMs, {}};
    if (!t.in() && length) t.out.assign(data, data + length);
    transfers.push_back(t);
    if (fail) {
      if (uint32_t e = fail(t, transfers.size() - 1)) return {e, 0};
    }
    if (!t.in()) return {0, length};
    if (bmRequestType == 0xA1 && bRequest == 0x81 && wValue == 0x0A00) {
      if (statusError) return {statusError, 0};
      std::memcpy(data, status, length < 8 ? length : 8);
    } else if (bmRequestType == 0xA1 && bRequest == 0x85) {
      data[0] = static_cast<uint8_t>(dataControlLength);
      if (length > 1) data[1] = static_cast<uint8_t>(dataControlLength >> 8);
    } else {
      for (uint16_t i = 0; i < length; ++i)
        data[i] = inPos < inStream.size() ? inStream[inPos++] : 0;
    }
    return {0, length};
  }

  uint32_t ClaimInterface(uint8_t) override { return 0; }
  void ReleaseInterface(uint8_t) override {}
};

// The extension-unit transfers as a readable protocol trace: "CMD <8 bytes>", "STATUS",
// "IN <n>", "OUT <bytes>", "LEN".
inline std::vector<std::string> ExtUnitTrace(const std::vector<CUsbTransfer>& transfers) {
  std::vector<std::string> lines;
  for (const CUsbTransfer& t : transfers) {
    const bool command = (t.value >> 8) == 10;
    if (t.request == 0x85) {
      lines.push_back("LEN");
    } else if (t.in()) {
      lines.push_back(command ? "STATUS" : "IN " + std::to_string(t.length));
    } else {
      lines.push_back((command ? "CMD " : "OUT ") + Hex(t.out.data(), t.out.size()));
    }
  }
  return lines;
}

// Collects the lines sent to the debug channel while it lives.
class CTraceRecorder {
 public:
  CTraceRecorder()
      : m_subscription([this](std::string_view text) {
          std::string line(text);
          while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
          lines.push_back(line);
        }) {}
  bool Has(const std::string& line) const {
    for (const std::string& l : lines)
      if (l == line) return true;
    return false;
  }
  std::vector<std::string> lines;

 private:
  CDebugChannelSubscription m_subscription;
};

// A command lock whose wait ends as the test says.
class CScriptedLock final : public ICommandLock {
 public:
  LockWaitResult result = LockWaitResult::kAcquired;
  int acquired = 0;
  int released = 0;
  LockWaitResult Acquire(uint32_t) override {
    ++acquired;
    return result;
  }
  void Release() override { ++released; }
};
