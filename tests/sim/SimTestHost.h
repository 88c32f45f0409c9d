/*
 * Gives the tests a small host that turns commands into control transfers on an IUsbDevice and
 * returns the error code, 0 for success. Read and Write send a command block through SetCmd and
 * then move the data through Unit in pieces of blockSize, stopping at the first error. Vendor and
 * V2 send vendor requests without the extension unit. The device is held by reference and must
 * outlive the host.
 */
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/ExtensionUnitControl.h"
#include "platform/UsbDevice.h"
#include "sim/controller/SimDescriptors.h"
#include "sim/controller/SimVendorCommand.h"

// A minimal host for the tests: command blocks, data blocks and status on the extension
// unit, and raw vendor requests, all at the control-transfer level.
class CSimTestHost {
 public:
  explicit CSimTestHost(IUsbDevice& device, uint8_t unitId = 4)
      : m_device(device), m_unit(unitId) {}

  // Size of one data transfer. It must not be 0, because the loops in Read and Write step by it.
  uint16_t blockSize = 8;

  uint32_t Unit(uint8_t request, uint8_t selector, uint8_t* data, uint16_t size) {
    // Bit 7 of the request gives the direction: 0xA1 is a class request to an interface that
    // reads, 0x21 one that writes.
    uint8_t type = (request & 0x80) ? 0xA1 : 0x21;
    // The selector goes in the high byte of wValue; wIndex holds the unit in its high byte and the
    // interface in its low byte.
    return m_device
        .ControlTransfer(type, request, uint16_t(selector << 8),
                         uint16_t(m_unit << 8 | kSimVideoControlInterface), data, size, 5000)
        .error;
  }

  uint32_t SetCmd(uint8_t cls, uint8_t opcode, uint32_t address = 0, uint16_t length = 0) {
    // The address is split around the length: for 0x12345678, bytes 2 and 3 are 78 56 and bytes 6
    // and 7 are 34 12.
    uint8_t block[8] = {cls,
                        opcode,
                        uint8_t(address),
                        uint8_t(address >> 8),
                        uint8_t(length),
                        uint8_t(length >> 8),
                        uint8_t(address >> 16),
                        uint8_t(address >> 24)};
    return Unit(kUvcSetCur, kSelectorCommand, block, 8);
  }

  std::array<uint8_t, 8> Status() {
    std::array<uint8_t, 8> s{};
    // The transfer error is dropped, so a request that delivers nothing leaves all eight bytes 0.
    Unit(kUvcGetCur, kSelectorCommand, s.data(), 8);
    return s;
  }

  uint32_t ClearStatus() { return SetCmd(kClassStatusClear, 0); }

  // A command with a phase towards the host, read in whole blocks.
  uint32_t Read(uint8_t cls, uint8_t opcode, uint32_t address, std::vector<uint8_t>& out) {
    // The command carries a 16-bit length, so a transfer has to stay below 65536 bytes.
    if (uint32_t e = SetCmd(cls, opcode, address, uint16_t(out.size()))) return e;
    std::vector<uint8_t> block(blockSize);
    for (size_t done = 0; done < out.size(); done += blockSize) {
      if (uint32_t e = Unit(kUvcGetCur, kSelectorData, block.data(), blockSize)) return e;
      // The last block is read whole and its surplus dropped: 10 bytes in blocks of 8 take two
      // reads, and the second gives 2 bytes.
      for (size_t i = 0; i < blockSize && done + i < out.size(); ++i) out[done + i] = block[i];
    }
    return 0;
  }

  uint32_t Write(uint8_t cls, uint8_t opcode, uint32_t address, const std::vector<uint8_t>& in) {
    if (uint32_t e = SetCmd(cls, opcode, address, uint16_t(in.size()))) return e;
    for (size_t done = 0; done < in.size(); done += blockSize) {
      // Starts as zeros, so a short last block goes out at full size with zero padding.
      std::vector<uint8_t> block(blockSize, 0);
      for (size_t i = 0; i < blockSize && done + i < in.size(); ++i) block[i] = in[done + i];
      if (uint32_t e = Unit(kUvcSetCur, kSelectorData, block.data(), blockSize)) return e;
    }
    return 0;
  }

  uint32_t Vendor(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                  std::vector<uint8_t>& data) {
    return m_device
        .ControlTransfer(bmRequestType, bRequest, wValue, wIndex, data.data(),
                         uint16_t(data.size()), 5000)
        .error;
  }

  // The second generation's range form: address bits 16-19 in wValue bits 8-11.
  uint32_t V2(uint8_t bmRequestType, uint8_t bRequest, uint32_t address,
              std::vector<uint8_t>& data) {
    // Address 0x12345 gives wValue 0x0100 and wIndex 0x2345; bits above 19 are dropped.
    return Vendor(bmRequestType, bRequest, uint16_t((address >> 16 & 0xF) << 8), uint16_t(address),
                  data);
  }

 private:
  IUsbDevice& m_device;
  uint8_t m_unit;
};
