#pragma once

#include <cstdint>
#include <span>

// The controller's side of the vendor command protocol: the 8-byte command block written to
// the command control, the status byte it answers with, and the command codes it knows.

// Command status, byte 0 of the status block read back from the command control.
enum SimCommandStatus : uint8_t {
  kStsCmd = 0,        // ready for a command
  kStsDataIn = 1,     // a data phase towards the host is open
  kStsDataOut = 2,    // a data phase from the host is open
  kStsErrDir = 3,     // a data block moved against the open phase's direction
  kStsNotFinish = 4,  // a new command came while a data phase was open
  kStsErrLen = 5,     // a length the command cannot take
  kStsUnknownSubCmd = 6,
  kStsErrOutRange = 7,  // an address outside the memory or storage
  kStsUnknownCmd = 8,   // an unknown command class
  kStsHwErr = 9,        // the storage or bus behind the controller did not answer
  kStsRetNoErr = 254,   // the last command completed
};

enum SimCommandClass : uint8_t {
  kClassSystem = 0x00,   // system, memory and sensor I2C
  kClassSensor = 0x01,   // sensor and image
  kClassStorage = 0x02,  // SPI flash, I2C EEPROM, OTP
  kClassVideo = 0x03,
  kClassProject = 0x04,
  kClassAudio = 0x06,
  kClassStatusClear = 0xFF,
};

// Opcodes of class 0x00.
enum SimSystemOpcode : uint8_t {
  kOpNorFlashErase = 0x04,
  kOpNorFlashWriteTag = 0x06,
  kOpResetToUpdateFW = 0x07,
  kOpResetToNewCode = 0x08,
  kOpResetToRom = 0x09,
  kOpChangeDataControlSize = 0x16,
  kOpLoadIQPatch = 0x2E,
  kOpWriteMem = 0x82,
  kOpNorFlashWrite = 0x85,
  kOpI2CWriteReg = 0x8A,
  kOpWritePhy = 0x8C,
  kOpI2CWriteSlave = 0xAA,
  kOpMDIOWrite = 0xAF,
  kOpI2CLongWrite = 0xB0,
  kOpI2CRandomWrite = 0xB1,
  kOpI2CSuperWrite = 0xB2,
  kOpSetPowerMipi = 0xB3,
  kOpMDIOWrite2 = 0xB9,
  kOpSetMode = 0x93,
  kOpReadIMem = 0xC1,
  kOpReadMem = 0xC2,
  kOpReadCode = 0xC3,
  kOpNorFlashRead = 0xC5,
  kOpI2CReadReg = 0xCA,
  kOpReadPhy = 0xCC,
  kOpGetDevStatus = 0xCD,
  kOpDevQualify = 0xD0,
  kOpGetMode = 0xD3,
  kOpI2CReadSlave = 0xEA,
  kOpFT2MIPISkewCheck = 0xEB,
  kOpMDIORead = 0xEF,
  kOpI2CLongRead = 0xF0,
  kOpI2CRandomRead = 0xF1,
  kOpI2CSuperRead = 0xF2,
  kOpMDIORead2 = 0xF9,
  kOpGetIRMode = 0xFA,
  kOpGetIRResolution = 0xFB,  // also IsSupportUVTag, told apart by the length
};

// Opcodes of class 0x02.
enum SimStorageOpcode : uint8_t {
  kOpSfEraseChip = 0x04,
  kOpSfEraseSector = 0x05,
  kOpSfWriteTag = 0x13,
  kOpSfWrite = 0x82,
  kOpSfWriteSr = 0x83,
  kOpEep8Write = 0x8B,
  kOpEep16Write = 0x91,
  kOpOtpWrite = 0x97,
  kOpOtpWriteTest = 0x9A,
  kOpSfReadId = 0xC1,
  kOpSfRead = 0xC2,
  kOpSfReadSr = 0xC3,
  kOpEep8Read = 0xCB,
  kOpEep16Read = 0xD1,
  kOpOtpRead = 0xD7,
  kOpOtpBlankCheck = 0xD8,
  kOpOtpTestDec = 0xD9,
  kOpOtpReadProgramFailAdr = 0xDC,
  kOpOtpAllBlankCheck = 0xDF,
};

enum class SimDataPhase { kNone, kIn, kOut };

// One decoded command block. Bytes 2-3 address, 4-5 length, 6-7 address high, little-endian.
struct CSimCommand {
  uint8_t cls = 0;
  uint8_t opcode = 0;
  uint16_t address = 0;
  uint16_t length = 0;
  uint16_t addressHigh = 0;

  static CSimCommand Decode(std::span<const uint8_t, 8> block) {
    CSimCommand c;
    c.cls = block[0];
    c.opcode = block[1];
    c.address = uint16_t(block[2] | block[3] << 8);
    c.length = uint16_t(block[4] | block[5] << 8);
    c.addressHigh = uint16_t(block[6] | block[7] << 8);
    return c;
  }
  uint32_t Address32() const { return uint32_t(addressHigh) << 16 | address; }
  // Opcode bits 7 and 6 give the data phase: 11 towards the host, 10 from the host.
  SimDataPhase Phase() const {
    if ((opcode & 0xC0) == 0xC0) return SimDataPhase::kIn;
    if ((opcode & 0xC0) == 0x80) return SimDataPhase::kOut;
    return SimDataPhase::kNone;
  }
};

// Extension-unit control selectors.
inline constexpr uint8_t kSelectorCommand = 10;
inline constexpr uint8_t kSelectorData = 11;
inline constexpr uint16_t kCommandControlSize = 8;
inline constexpr uint16_t kMaxDataControlSize = 1024;

// The extension code that marks the controller's command unit:
// {1229A78C-47B4-4094-B0CE-DB07386FB938}, in the byte order of a USB descriptor.
inline constexpr uint8_t kCommandUnitGuid[16] = {0x8C, 0xA7, 0x29, 0x12, 0xB4, 0x47, 0x94, 0x40,
                                                 0xB0, 0xCE, 0xDB, 0x07, 0x38, 0x6F, 0xB9, 0x38};
