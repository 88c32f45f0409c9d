/*
 * Translates vendor requests of two generations into the command blocks the controller already
 * executes. The second generation is a table scan followed by Map, which spreads the setup fields
 * as the row's form says; the first is a switch, because its requests pick the command from wValue
 * or wIndex. Both functions keep no state and yield a command, a bare acknowledgement, or a
 * default mapping for a request they do not know. Callers must look at the kind before using the
 * command.
 */
#include "sim/controller/SimVendorRequests.h"

#include "sim/controller/SimMtp.h"

namespace {

// bmRequestType for a vendor request to the device: bit 7 is the direction, set towards the host,
// and bits 5-6 hold the vendor type.
constexpr uint8_t kIn = 0xC0;
constexpr uint8_t kOut = 0x40;

// How a request spreads its arguments.
enum class Form {
  kPlain,   // nothing
  kValue,   // wValue low byte is the argument
  kLength,  // wLength bytes of data
  kRange,   // address = (wValue bits 8-11) << 16 | wIndex, wLength bytes; wValue low byte
            // holds a kind or mode the controller does not need
  kBlock,   // wValue low byte is a status-record block index, 8 bytes
  kAck,     // no command of its own
};

struct CRequestRow {
  uint8_t bmRequestType;
  uint8_t bRequest;
  uint8_t cls;
  uint8_t opcode;
  Form form;
};

// The request type and number together identify a row and no pair occurs twice, so order does not
// matter. A new row must keep that, or the later one is unreachable. Rows of form kAck leave class
// and opcode 0, since Map returns before reading them.
constexpr CRequestRow kV2[] = {
    {kIn, 0x07, kClassSystem, kOpGetDevStatus, Form::kBlock},
    {kOut, 0x20, kClassSystem, kOpResetToUpdateFW, Form::kValue},
    {kOut, 0x21, kClassSystem, kOpResetToNewCode, Form::kValue},
    {kOut, 0x22, kClassSystem, kOpResetToRom, Form::kPlain},
    {kIn, 0x23, kClassSystem, kOpReadIMem, Form::kRange},
    {kOut, 0x24, kClassSystem, kOpWriteMem, Form::kRange},
    {kIn, 0x25, kClassSystem, kOpReadMem, Form::kRange},
    {kIn, 0x26, kClassSystem, kOpReadCode, Form::kRange},
    {kIn, 0x27, kClassSystem, kOpReadPhy, Form::kRange},
    {kOut, 0x28, kClassSystem, kOpWritePhy, Form::kRange},
    {kOut, 0x29, kClassSystem, kOpNorFlashErase, Form::kPlain},
    {kOut, 0x2A, kClassSystem, kOpNorFlashWrite, Form::kRange},
    {kIn, 0x2B, kClassSystem, kOpNorFlashRead, Form::kRange},
    {kOut, 0x2C, kClassSystem, kOpNorFlashWriteTag, Form::kPlain},
    {kIn, 0x2D, kClassStorage, kOpSfReadId, Form::kLength},
    {kIn, 0x2E, kClassStorage, kOpSfRead, Form::kRange},
    {kOut, 0x2F, kClassStorage, kOpSfWrite, Form::kRange},
    {kIn, 0x30, kClassStorage, kOpSfReadSr, Form::kLength},
    {kOut, 0x31, kClassStorage, kOpSfWriteSr, Form::kLength},
    {kOut, 0x32, kClassStorage, kOpSfEraseChip, Form::kPlain},
    {kOut, 0x33, kClassStorage, kOpSfEraseSector, Form::kRange},
    {kOut, 0x34, kClassStorage, kOpSfWriteTag, Form::kPlain},
    {kIn, 0x35, kClassStorage, kOpEep8Read, Form::kRange},
    {kOut, 0x36, kClassStorage, kOpEep8Write, Form::kRange},
    {kIn, 0x37, kClassStorage, kOpEep16Read, Form::kRange},
    {kOut, 0x38, kClassStorage, kOpEep16Write, Form::kRange},
    {kIn, 0x39, kClassStorage, kOpSimMtpRead, Form::kRange},
    {kOut, 0x3A, kClassStorage, kOpSimMtpWrite, Form::kRange},
    {kIn, 0x3D, kClassSystem, kOpI2CReadSlave, Form::kRange},
    {kOut, 0x3E, kClassSystem, kOpI2CWriteSlave, Form::kRange},
    {kIn, 0x50, kClassSystem, kOpI2CReadReg, Form::kRange},
    {kOut, 0x51, kClassSystem, kOpI2CWriteReg, Form::kRange},
    {kOut, 0x53, 0, 0, Form::kAck},  // sensor image direction and effect
    {kIn, 0x54, 0, 0, Form::kAck},
    {kOut, 0x55, 0, 0, Form::kAck},
    {kIn, 0x56, 0, 0, Form::kAck},
    {kOut, 0x58, kClassSystem, kOpI2CRandomWrite, Form::kRange},
    {kIn, 0x59, kClassSystem, kOpI2CRandomRead, Form::kRange},
    {kIn, 0xE0, 0, 0, Form::kAck},
    {kIn, 0xE1, 0, 0, Form::kAck},
    {kIn, 0xE2, 0, 0, Form::kAck},
    {kIn, 0x06, 0, 0, Form::kAck},
    {kOut, 0x10, 0, 0, Form::kAck},
    {kOut, 0x43, 0, 0, Form::kAck},
};

// Fields a form does not set keep their zero defaults, so a kPlain command goes out with address
// and length 0.
CSimVendorRequestMapping Map(const CRequestRow& row, uint16_t wValue, uint16_t wIndex,
                             uint16_t wLength) {
  CSimVendorRequestMapping m;
  if (row.form == Form::kAck) {
    m.kind = CSimVendorRequestMapping::kAcknowledge;
    return m;
  }
  m.kind = CSimVendorRequestMapping::kCommand;
  CSimCommand& c = m.command;
  c.cls = row.cls;
  c.opcode = row.opcode;
  switch (row.form) {
    case Form::kValue:
      c.address = wValue & 0xFF;
      break;
    case Form::kLength:
      c.length = wLength;
      break;
    case Form::kRange:
      c.address = wIndex;
      // wValue 0x0312 with wIndex 0x4000 gives high part 3 and address 0x34000. Bits 12-15 are
      // dropped, so the reach is 20 bits.
      c.addressHigh = (wValue >> 8) & 0x0F;
      c.length = wLength;
      break;
    case Form::kBlock:
      // The address field carries the block index here. The length is passed on as the host gave
      // it, not forced to 8.
      c.address = wValue & 0xFF;
      c.length = wLength;
      break;
    default:
      break;
  }
  return m;
}

}  // namespace

CSimVendorRequestMapping SimMapVendorRequestV2(uint8_t bmRequestType, uint8_t bRequest,
                                               uint16_t wValue, uint16_t wIndex, uint16_t wLength) {
  for (const auto& row : kV2) {
    // The direction has to match as well: 0x20 sent as an IN request finds no row.
    if (row.bRequest == bRequest && row.bmRequestType == bmRequestType) {
      return Map(row, wValue, wIndex, wLength);
    }
  }
  return {};
}

CSimVendorRequestMapping SimMapVendorRequestV1(uint8_t bmRequestType, uint8_t bRequest,
                                               uint16_t wValue, uint16_t wIndex, uint16_t wLength) {
  CSimVendorRequestMapping m;
  m.kind = CSimVendorRequestMapping::kCommand;
  CSimCommand& c = m.command;
  // wValue bit 0 tells NOR flash (1) from SPI flash (0) in the flash requests.
  bool nor = (wValue & 0xFF) == 1;
  // Type and number form one key, 0x4004 for an OUT request 0x04 and 0xC005 for an IN request
  // 0x05, so a known number in the wrong direction falls to the default.
  switch (bmRequestType << 8 | bRequest) {
    case kOut << 8 | 0x01:  // reset; wIndex is the reset opcode
      // The host names the opcode itself, so anything but the three resets is refused here;
      // otherwise other system opcodes could be run this way. The compare is on all 16 bits,
      // before the cast: 0x0107 is refused, not cut to 0x07.
      if (wIndex != kOpResetToUpdateFW && wIndex != kOpResetToNewCode && wIndex != kOpResetToRom) {
        return {};
      }
      // The reset to ROM takes no argument, as in the second-generation table, so wValue is
      // discarded for it.
      c = {kClassSystem, uint8_t(wIndex), uint16_t(wIndex == kOpResetToRom ? 0 : wValue & 0xFF)};
      return m;
    case kOut << 8 | 0x02:
      // Both erase opcodes are 0x04; the class alone tells the two flashes apart.
      c = nor ? CSimCommand{kClassSystem, kOpNorFlashErase}
              : CSimCommand{kClassStorage, kOpSfEraseChip};
      return m;
    case kOut << 8 | 0x03:
      c = nor ? CSimCommand{kClassSystem, kOpNorFlashWriteTag}
              : CSimCommand{kClassStorage, kOpSfWriteTag};
      return m;
    case kOut << 8 | 0x04:
    case kIn << 8 | 0x05: {
      bool write = bRequest == 0x04;
      c = nor ? CSimCommand{kClassSystem, write ? kOpNorFlashWrite : kOpNorFlashRead}
              : CSimCommand{kClassStorage, write ? kOpSfWrite : kOpSfRead};
      // Set after the choice above, which replaces the whole command. The low byte of wValue picks
      // the flash and bits 8-11 extend the address: 0x0201 with wIndex 0x8000 means NOR flash at
      // 0x28000.
      c.address = wIndex;
      c.addressHigh = (wValue >> 8) & 0x0F;
      c.length = wLength;
      return m;
    }
    case kIn << 8 | 0x44:  // long I2C transfers: wValue the slave, wIndex the register
    case kOut << 8 | 0x45:
      // The initializer follows the field order: class, opcode, address, length, addressHigh. The
      // slave travels in addressHigh, so Address32 is not a memory address for these commands.
      c = {kClassSystem, bRequest == 0x44 ? kOpI2CLongRead : kOpI2CLongWrite, wIndex, wLength,
           uint16_t(wValue & 0xFF)};
      return m;
    case kIn << 8 | 0x06:
    case kOut << 8 | 0x06:  // the one-byte request the host also sends to see the device answer
    case kOut << 8 | 0x10:
    case kOut << 8 | 0x4F:
      // The command stays at its defaults, so only the kind has meaning.
      m.kind = CSimVendorRequestMapping::kAcknowledge;
      return m;
    default:
      // A fresh mapping, because m is already marked as a command.
      return {};
  }
}
