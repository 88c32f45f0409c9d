#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "platform/SystemError.h"
#include "sim/controller/SimVendorCommand.h"

// One control transfer as it reaches the simulated controller, for faults and observers.
// Extension-unit queries arrive in the form of the UVC class request they stand for.
struct CSimTransfer {
  uint8_t bmRequestType = 0;
  uint8_t bRequest = 0;
  uint16_t wValue = 0;
  uint16_t wIndex = 0;
  uint16_t length = 0;
  bool viaCameraStack = false;  // reached through IExtensionUnitControl
  bool isCommandBlock = false;  // a SET_CUR of the command control; `command` holds it
  CSimCommand command;

  uint8_t Selector() const { return uint8_t(wValue >> 8); }
  bool IsClassRequest() const { return (bmRequestType & 0x60) == 0x20; }
  bool IsVendorRequest() const { return (bmRequestType & 0x60) == 0x40; }
};

// A transfer that fails on purpose. The controller never sees a failed transfer: its state
// stays as it was, as when a request is lost on the wire.
struct CSimFault {
  std::function<bool(const CSimTransfer&)> match;  // empty: every transfer
  uint32_t skip = 0;   // matching transfers let through before the first failure
  uint32_t count = 1;  // failures, then the fault is spent; 0: fail for ever
  uint32_t error = kSysGenFailure;
  bool unplug = false;  // the device leaves the bus at this transfer (error 1167 from then on)
  // In place of a failure: the transfer reports success but never reaches the controller
  // (a write that does not take).
  bool lie = false;
  // In place of a failure: the bytes are changed on the wire, an OUT transfer's before the
  // controller takes them, an IN transfer's after it answered (flipped bits, a cut write).
  std::function<void(std::span<uint8_t>)> alter;
};

// Power that fails part-way through one write to the code storage. Of the controller's
// storage writes (every write command of any storage kind, a tag as much as a data block,
// counted from 0 since the controller was made), the one numbered `write` takes only its first
// `draw % (length + 1)` bytes: none, some, or all of them with the power failing before the
// answer. On an OTP the byte after those takes only the bits of `tornBits` (some subset of
// the bits it asked for). Then the camera has no power: it leaves the bus, the storage keeps
// what reached it, and when the power comes back it boots from the storage as at power-on.
struct CSimPowerCut {
  uint32_t write = 0;
  uint64_t draw = 0;
  uint8_t tornBits = 0;
  // Off the bus for this long, then back as after power-on; nullopt: unplugged, it stays
  // away (until Plug()).
  std::optional<uint32_t> backAfterUs;
  // Told when the power fails, with the bytes that reached the storage and the write's length.
  std::function<void(size_t reached, size_t length)> fired;
};

// Ready-made matches.
std::function<bool(const CSimTransfer&)> SimMatchCommand(uint8_t cls, uint8_t opcode);
std::function<bool(const CSimTransfer&)> SimMatchDataControl();
std::function<bool(const CSimTransfer&)> SimMatchVendorRequest(uint8_t bRequest);
std::function<bool(const CSimTransfer&)> SimMatchDescriptor(uint8_t descriptorType);

// The faults armed on one controller, in the order they were armed; the first that fires
// decides the transfer.
class CSimFaultList {
 public:
  void Add(CSimFault fault) { m_faults.push_back({std::move(fault), 0, 0}); }
  void Clear() { m_faults.clear(); }
  // The fault that fails this transfer, if one does.
  std::optional<CSimFault> Check(const CSimTransfer& transfer);

 private:
  struct CArmed {
    CSimFault fault;
    uint32_t seen;
    uint32_t failed;
  };
  std::vector<CArmed> m_faults;
};
