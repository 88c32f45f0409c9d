// The command block and data phase of each extension-unit operation, as the camera sees them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FakeUsbDevice.h"
#include "transport/ExtUnit.h"

namespace {

using Lines = std::vector<std::string>;

// One row of the exact-match table. Rows are aggregate-initialised in field order, so a new field
// belongs at the end with a default value, or the existing rows stop compiling or change meaning.
struct CommandCase {
  // Shown by SCOPED_TRACE when a check fails, which is the only sign of which row broke, since the
  // rows share one test body.
  const char* name;
  // Wraps the operation with its arguments already bound, so operations with different parameter
  // lists fit one table. The unit is passed in because the test builds a new one for each row.
  std::function<uint32_t(CExtUnit&)> call;
  // The full trace in order. A CMD line holds the eight command bytes in hex, an OUT line the
  // eight bytes sent, and an IN line only the size, so what a read delivers is not checked here.
  // An empty list means that no command or data block may appear.
  Lines expected;
  // Rows that expect success leave this out and get 0. Rows for refused calls give the code, and
  // pair it with an empty trace.
  uint32_t result = 0;
};

// The sixteen values are distinct and nonzero, so a swapped byte, or one copied past the requested
// length, shows up against the zero padding. Writing 10 bytes gives a second block of 99 aa and
// six zeros; a copy of the whole block would show bb in the third place.
const uint8_t kData[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                           0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x0F};
// At namespace scope because the table below is static and its lambdas capture nothing. The
// longest read is 20 bytes, which takes three blocks or 24 bytes, so 64 leaves room even for whole
// blocks. Rows share the buffer and no check looks at its contents.
uint8_t g_buf[64];
// Target of the register form of I2CRead, which takes a 16-bit pointer where the slave form is
// given a byte buffer. The argument types tell the two overloads apart, hence also the explicit
// uint8_t and uint16_t values in those rows.
uint16_t g_word;

// Built once, on the first call, and returned by reference. In a block, byte 0 is the class, byte
// 1 the opcode, bytes 2-3 the low address and bytes 4-5 the length, both low byte first; bytes 6-7
// carry the high address or another argument. SPI_SF_Read of 16 bytes at 0x123456 thus gives 56
// 34, 10 00, 12 00, then two 8-byte reads. Data moves in whole blocks while the length field keeps
// the requested count: 10 bytes are sent as 0a with two blocks.
const std::vector<CommandCase>& CommandCases() {
  static const std::vector<CommandCase> cases = {
      {"GetDevStatus 20 bytes: indexes 0, 1, 2",
       [](CExtUnit& u) { return u.GetDevStatus(0, g_buf, 20); },
       {"CMD 00 cd 00 00 08 00 00 00", "IN 8", "CMD 00 cd 01 00 08 00 00 00", "IN 8",
        "CMD 00 cd 02 00 08 00 00 00", "IN 8"}},
      {"GetDevStatus from block 3",
       [](CExtUnit& u) { return u.GetDevStatus(3, g_buf, 8); },
       {"CMD 00 cd 03 00 08 00 00 00", "IN 8"}},
      {"ResetToUpdateFW",
       [](CExtUnit& u) { return u.ResetToUpdateFW(0x1234); },
       {"CMD 00 07 34 12 00 00 00 00"}},
      {"ResetToNewCode",
       [](CExtUnit& u) { return u.ResetToNewCode(5); },
       {"CMD 00 08 05 00 00 00 00 00"}},
      {"ResetToRom", [](CExtUnit& u) { return u.ResetToRom(); }, {"CMD 00 09 00 00 00 00 00 00"}},
      {"ReadIMem",
       [](CExtUnit& u) { return u.ReadIMem(0xFE21, 1, g_buf, nullptr, nullptr); },
       {"CMD 00 c1 21 fe 01 00 00 00", "IN 8"}},
      {"ReadMem keeps only the low 16 address bits",
       [](CExtUnit& u) { return u.ReadMem(0x12345, 16, g_buf, nullptr, nullptr); },
       {"CMD 00 c2 45 23 10 00 00 00", "IN 8", "IN 8"}},
      {"WriteMem with a partial block",
       [](CExtUnit& u) { return u.WriteMem(0x100, 10, kData, nullptr, nullptr); },
       {"CMD 00 82 00 01 0a 00 00 00", "OUT 11 22 33 44 55 66 77 88",
        "OUT 99 aa 00 00 00 00 00 00"}},
      {"ReadCode",
       [](CExtUnit& u) { return u.ReadCode(0x8000, 8, g_buf, nullptr, nullptr); },
       {"CMD 00 c3 00 80 08 00 00 00", "IN 8"}},
      {"ReadPhy: one command per byte",
       [](CExtUnit& u) { return u.ReadPhy(0x10, 2, g_buf); },
       {"CMD 00 cc 10 00 01 00 00 00", "IN 8", "CMD 00 cc 11 00 01 00 00 00", "IN 8"}},
      {"WritePhy: the value in byte 0",
       [](CExtUnit& u) { return u.WritePhy(0x20, 2, kData); },
       {"CMD 00 8c 20 00 01 00 00 00", "OUT 11 00 00 00 00 00 00 00", "CMD 00 8c 21 00 01 00 00 00",
        "OUT 22 00 00 00 00 00 00 00"}},
      {"NorFlash_Erase",
       [](CExtUnit& u) { return u.NorFlash_Erase(); },
       {"CMD 00 04 00 00 00 00 00 00"}},
      {"NorFlash_Read",
       [](CExtUnit& u) { return u.NorFlash_Read(0x1000, 8, g_buf, nullptr, nullptr); },
       {"CMD 00 c5 00 10 08 00 00 00", "IN 8"}},
      {"NorFlash_Write",
       [](CExtUnit& u) { return u.NorFlash_Write(0x1000, 8, kData, nullptr, nullptr); },
       {"CMD 00 85 00 10 08 00 00 00", "OUT 11 22 33 44 55 66 77 88"}},
      {"NorFlash_WriteTag",
       [](CExtUnit& u) { return u.NorFlash_WriteTag(); },
       {"CMD 00 06 00 00 00 00 00 00"}},
      {"SPI_SF_ReadID",
       [](CExtUnit& u) { return u.SPI_SF_ReadID(g_buf); },
       {"CMD 02 c1 00 00 08 00 00 00", "IN 8"}},
      {"SPI_SF_Read splits the address over bytes 2-3 and 6-7",
       [](CExtUnit& u) { return u.SPI_SF_Read(0x123456, 16, g_buf, 3, nullptr, nullptr); },
       {"CMD 02 c2 56 34 10 00 12 00", "IN 8", "IN 8"}},
      {"SPI_SF_Write",
       [](CExtUnit& u) { return u.SPI_SF_Write(0x10000, 8, kData, nullptr, nullptr); },
       {"CMD 02 82 00 00 08 00 01 00", "OUT 11 22 33 44 55 66 77 88"}},
      {"SPI_SF_ReadSr",
       [](CExtUnit& u) { return u.SPI_SF_ReadSr(g_buf); },
       {"CMD 02 c3 00 00 01 00 00 00", "IN 8"}},
      {"SPI_SF_WriteSr",
       [](CExtUnit& u) { return u.SPI_SF_WriteSr(0x9C); },
       {"CMD 02 83 00 00 01 00 00 00", "OUT 9c 00 00 00 00 00 00 00"}},
      {"SPI_SF_EraseChip",
       [](CExtUnit& u) { return u.SPI_SF_EraseChip(30000); },
       {"CMD 02 04 00 00 00 00 00 00"}},
      {"SPI_SF_EraseSector at 0x1000",
       [](CExtUnit& u) { return u.SPI_SF_EraseSector(0x1000, 0x1000); },
       {"CMD 02 05 00 10 00 00 00 00"}},
      {"SPI_SF_EraseSector at 0x20000",
       [](CExtUnit& u) { return u.SPI_SF_EraseSector(0x20000, 0x1000); },
       {"CMD 02 05 00 00 00 00 02 00"}},
      {"SPI_SF_EraseSector misaligned sends nothing",
       [](CExtUnit& u) { return u.SPI_SF_EraseSector(0x10800, 0x1000); },
       {},
       0x80070057},
      {"SPI_SF_EraseSector of sector size 0 sends nothing",
       [](CExtUnit& u) { return u.SPI_SF_EraseSector(0, 0); },
       {},
       0x80070057},
      {"SPI_SF_WriteTag",
       [](CExtUnit& u) { return u.SPI_SF_WriteTag(); },
       {"CMD 02 13 00 00 00 00 00 00"}},
      {"I2C_EEP8_Read",
       [](CExtUnit& u) { return u.I2C_EEP8_Read(0x10, 4, g_buf, nullptr, nullptr); },
       {"CMD 02 cb 10 00 04 00 00 00", "IN 8"}},
      {"I2C_EEP8_WriteTag: 0xA5 at address 1",
       [](CExtUnit& u) { return u.I2C_EEP8_WriteTag(); },
       {"CMD 02 8b 01 00 01 00 00 00", "OUT a5 00 00 00 00 00 00 00"}},
      {"I2C_EEP16_Read",
       [](CExtUnit& u) { return u.I2C_EEP16_Read(0x12345, 8, g_buf, nullptr, nullptr); },
       {"CMD 02 d1 45 23 08 00 01 00", "IN 8"}},
      {"I2C_EEP16_WriteTag",
       [](CExtUnit& u) { return u.I2C_EEP16_WriteTag(); },
       {"CMD 02 91 01 00 01 00 00 00", "OUT a5 00 00 00 00 00 00 00"}},
      {"I2C_EEP16_Erase fills with 0xFF",
       [](CExtUnit& u) { return u.I2C_EEP16_Erase(10); },
       {"CMD 02 91 00 00 0a 00 00 00", "OUT ff ff ff ff ff ff ff ff",
        "OUT ff ff 00 00 00 00 00 00"}},
      {"OTP_Write carries the extra value in bytes 6-7",
       [](CExtUnit& u) { return u.OTP_Write(0x40, 2, 3, kData); },
       {"CMD 02 97 40 00 02 00 03 00", "OUT 11 22 00 00 00 00 00 00"}},
      {"OTP_Read",
       [](CExtUnit& u) { return u.OTP_Read(0x40, 8, g_buf); },
       {"CMD 02 d7 40 00 08 00 00 00", "IN 8"}},
      {"OTP_BlankCheck",
       [](CExtUnit& u) { return u.OTP_BlankCheck(0x40, 4, g_buf); },
       {"CMD 02 d8 40 00 04 00 00 00", "IN 8"}},
      {"OTP_AllBlankCheck: length 8, the result length in bytes 6-7",
       [](CExtUnit& u) { return u.OTP_AllBlankCheck(0x100, 16, g_buf); },
       {"CMD 02 df 00 01 08 00 10 00", "IN 8", "IN 8"}},
      {"OTP_ReadProgramFailAdr",
       [](CExtUnit& u) { return u.OTP_ReadProgramFailAdr(8, g_buf); },
       {"CMD 02 dc 00 00 13 00 00 00", "IN 8"}},
      {"OTPTestDec",
       [](CExtUnit& u) { return u.OTPTestDec(0x20, 8, g_buf); },
       {"CMD 02 d9 20 00 08 00 00 00", "IN 8"}},
      {"OTPWriteTest",
       [](CExtUnit& u) { return u.OTPWriteTest(0x20, 7, 1, kData); },
       {"CMD 02 9a 20 00 01 00 07 00", "OUT 11 00 00 00 00 00 00 00"}},
      {"I2CRead, register form",
       [](CExtUnit& u) { return u.I2CRead(0, 0x123456, &g_word); },
       {"CMD 00 ca 56 34 02 00 12 00", "IN 8"}},
      {"I2CWrite, register form, width flag 1 clears the high byte",
       [](CExtUnit& u) { return u.I2CWrite(1, 0x3000, uint16_t{0xABCD}); },
       {"CMD 00 8a 00 30 02 00 00 00", "OUT cd 00 00 00 00 00 00 00"}},
      {"I2CWrite, register form, 16 bits",
       [](CExtUnit& u) { return u.I2CWrite(2, 0x3000, uint16_t{0xABCD}); },
       {"CMD 00 8a 00 30 02 00 00 00", "OUT cd ab 00 00 00 00 00 00"}},
      {"I2CRead, slave form",
       [](CExtUnit& u) { return u.I2CRead(uint8_t{0x6C}, 3, g_buf); },
       {"CMD 00 ea 6c 00 03 00 00 00", "IN 8"}},
      {"I2CRead, slave form, more than a block",
       [](CExtUnit& u) { return u.I2CRead(uint8_t{0x6C}, 9, g_buf); },
       {},
       0x80070057},
      {"I2CWrite, slave form",
       [](CExtUnit& u) { return u.I2CWrite(uint8_t{0x6C}, 2, kData); },
       {"CMD 00 aa 6c 00 02 00 00 00", "OUT 11 22 00 00 00 00 00 00"}},
      {"I2CGenRead in blocks",
       [](CExtUnit& u) { return u.I2CGenRead(0x6C, 10, g_buf); },
       {"CMD 00 ea 6c 00 0a 00 00 00", "IN 8", "IN 8"}},
      {"I2CGenWrite in blocks",
       [](CExtUnit& u) { return u.I2CGenWrite(0x6C, 9, kData); },
       {"CMD 00 aa 6c 00 09 00 00 00", "OUT 11 22 33 44 55 66 77 88",
        "OUT 99 00 00 00 00 00 00 00"}},
      {"I2CRandomRead",
       [](CExtUnit& u) { return u.I2CRandomRead(0x42, 2, g_buf); },
       {"CMD 00 f1 42 00 02 00 00 00", "IN 8"}},
      {"I2CRandomWrite",
       [](CExtUnit& u) { return u.I2CRandomWrite(0x42, 1, kData); },
       {"CMD 00 b1 42 00 01 00 00 00", "OUT 11 00 00 00 00 00 00 00"}},
      {"I2CSuperRead",
       [](CExtUnit& u) { return u.I2CSuperRead(0x42, 8, g_buf); },
       {"CMD 00 f2 42 00 08 00 00 00", "IN 8"}},
      {"I2CSuperWrite",
       [](CExtUnit& u) { return u.I2CSuperWrite(0x42, 8, kData); },
       {"CMD 00 b2 42 00 08 00 00 00", "OUT 11 22 33 44 55 66 77 88"}},
      {"I2CLongRead: slave in bytes 6-7",
       [](CExtUnit& u) { return u.I2CLongRead(0x78, 0x9D04, 2, g_buf, nullptr, nullptr); },
       {"CMD 00 f0 04 9d 02 00 78 00", "IN 8"}},
      {"DevQualify",
       [](CExtUnit& u) { return u.DevQualify(); },
       {"CMD 00 d0 00 00 08 00 00 00", "IN 8"}},
      {"SetPowerMipi",
       [](CExtUnit& u) { return u.SetPowerMipi(1); },
       {"CMD 00 b3 00 00 01 00 00 00", "OUT 01 00 00 00 00 00 00 00"}},
      {"LoadIQPatch", [](CExtUnit& u) { return u.LoadIQPatch(); }, {"CMD 00 2e 00 00 00 00 00 00"}},
      {"SetOSDTIME with the caller's length",
       [](CExtUnit& u) { return u.SetOSDTIME(3, kData); },
       {"CMD 03 84 00 00 03 00 00 00", "OUT 11 22 33 00 00 00 00 00"}},
      {"MDIORead: register and length",
       [](CExtUnit& u) { return u.MDIORead(0x10, 12, g_buf); },
       {"CMD 00 ef 10 00 0c 00 00 00", "IN 8", "IN 8"}},
      {"SetSrcSwap: selector in the address",
       [](CExtUnit& u) { return u.SetSrcSwap(1, 5); },
       {"CMD 06 80 01 00 01 00 00 00", "OUT 05 00 00 00 00 00 00 00"}},
      {"VD3AVersionGet: selector in the address",
       [](CExtUnit& u) { return u.VD3AVersionGet(2, g_buf); },
       {"CMD 01 dd 02 00 03 00 00 00", "IN 8"}},
      {"a reserved slot answers 0 and sends nothing",
       [](CExtUnit& u) { return u.Reserved59(1, 2); },
       {}},
      {"MTP is not carried by the extension unit",
       [](CExtUnit& u) { return u.MTP_Read(0, 8, g_buf, 3, nullptr, nullptr); },
       {},
       0x80004001},
      {"AuxMem is not carried by the extension unit",
       [](CExtUnit& u) { return u.AuxMem_Read(0, 8, g_buf, nullptr, nullptr); },
       {},
       0x80004001},
  };
  return cases;
}

// Compares both the return value and the whole trace, so a refused call has to fail with the right
// code and also stay off the bus. The sector at 0x10800 is such a case: it lies 0x800 past a
// multiple of 0x1000, so no erase command may go out.
TEST(ExtUnitCommands, EachOperationSendsItsBlockAndDataPhase) {
  for (const CommandCase& c : CommandCases()) {
    SCOPED_TRACE(c.name);
    // A new device for each row starts with an empty transfer list, so no row sees the traffic of
    // the one before. The device and the lock are declared ahead of the unit that is given them,
    // and therefore outlive it.
    CFakeUsbDevice device;
    CScriptedLock lock;
    device.FillStream(64);
    // The unit number and interface do not appear in the trace lines, so these two values have no
    // bearing on the expected text. RequestsAddressTheUnitAndInterface covers them.
    CExtUnit unit(device, 4, 0, &lock);
    // EXPECT rather than ASSERT, so a wrong result still lets the trace be compared and the
    // remaining rows run.
    EXPECT_EQ(c.call(unit), c.result);
    // Whole-vector equality: a missing, extra or reordered block fails just as a wrong byte does.
    EXPECT_EQ(ExtUnitTrace(device.transfers), c.expected);
    // Tests balance, not a fixed count, because the number of acquisitions is the unit's own
    // affair. A path that returns early while still holding the lock would leave the two counts
    // unequal.
    EXPECT_EQ(lock.acquired, lock.released);
  }
}

// The data phase of every command follows bits 7 and 6 of its opcode: 11 in, 10 out, 0x none.
struct FeatureCase {
  const char* name;
  std::function<uint32_t(CExtUnit&)> call;
  // Expected in byte 0 of the command block. The opcode alone does not identify a command: 0xC1
  // occurs here under both class 0x03 and class 0x04.
  uint8_t cls;
  // Expected in byte 1, and also the source of the expected direction. 0x8F is binary 10001111, so
  // data goes out; 0xCF starts with 11, so data comes in; 0x1E starts with 00 and has no data
  // phase.
  uint8_t opcode;
  // Byte count placed in byte 4 of the block. The test below allows for one data block at most and
  // fixes byte 5 at zero, so a row must stay within 0 to 8; a longer transfer belongs in
  // CommandCases.
  uint16_t length;
};

// Covers operations whose block is just class, opcode and length, with zeros elsewhere.
// SetSensorEffect must give 01 8f 00 00 01 00 00 00 and then one OUT block. Only the direction of
// the data block is compared, not its bytes, so a command whose payload layout matters needs a row
// in CommandCases.
TEST(ExtUnitCommands, CameraFeatureCommandsFollowTheirTemplates) {
  // Serves as source for the setters and target for the getters. Eight bytes cover the longest
  // row. A getter may change what a later setter sends, which does no harm while payloads are not
  // compared.
  uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Must not be made static like the other table: these lambdas capture b by reference, and would
  // be left pointing at a dead local once the test returned.
  const std::vector<FeatureCase> cases = {
      {"SetSensorEffect", [&](CExtUnit& u) { return u.SetSensorEffect(1); }, 0x01, 0x8F, 1},
      {"GetSensorEffect", [&](CExtUnit& u) { return u.GetSensorEffect(b); }, 0x01, 0xCF, 1},
      {"SetSensorImgDir", [&](CExtUnit& u) { return u.SetSensorImgDir(1); }, 0x01, 0x90, 1},
      {"GetSensorImgDir", [&](CExtUnit& u) { return u.GetSensorImgDir(b); }, 0x01, 0xD0, 1},
      {"GetTouch2AStatus", [&](CExtUnit& u) { return u.GetTouch2AStatus(b); }, 0x01, 0xD8, 1},
      {"SetTouch2APos", [&](CExtUnit& u) { return u.SetTouch2APos(b); }, 0x01, 0x99, 4},
      {"GetTouch2ASize", [&](CExtUnit& u) { return u.GetTouch2ASize(b); }, 0x01, 0xDA, 2},
      {"SetJpegQTableScale", [&](CExtUnit& u) { return u.SetJpegQTableScale(1); }, 0x01, 0x9B, 1},
      {"GetJpegQTableScale", [&](CExtUnit& u) { return u.GetJpegQTableScale(b); }, 0x01, 0xDB, 1},
      {"SNRSelSet", [&](CExtUnit& u) { return u.SNRSelSet(1); }, 0x01, 0x9D, 1},
      {"SetMode", [&](CExtUnit& u) { return u.SetMode(b); }, 0x00, 0x93, 2},
      {"GetMode", [&](CExtUnit& u) { return u.GetMode(b); }, 0x00, 0xD3, 2},
      {"FT2MIPISkewCheck", [&](CExtUnit& u) { return u.FT2MIPISkewCheck(b); }, 0x00, 0xEB, 8},
      {"GetIRMode", [&](CExtUnit& u) { return u.GetIRMode(b); }, 0x00, 0xFA, 2},
      {"GetIRResolution", [&](CExtUnit& u) { return u.GetIRResolution(b); }, 0x00, 0xFB, 5},
      {"IsSupportUVTag", [&](CExtUnit& u) { return u.IsSupportUVTag(b); }, 0x00, 0xFB, 6},
      {"GetSensorFormat", [&](CExtUnit& u) { return u.GetSensorFormat(b); }, 0x03, 0xC1, 1},
      {"SetAEMotionDetectSensitivity",
       [&](CExtUnit& u) { return u.SetAEMotionDetectSensitivity(1); }, 0x03, 0xA7, 1},
      {"GetAEMotionDetectSensitivity",
       [&](CExtUnit& u) { return u.GetAEMotionDetectSensitivity(b); }, 0x03, 0xE7, 1},
      {"GetAEMotinoDetectResult", [&](CExtUnit& u) { return u.GetAEMotinoDetectResult(b); }, 0x03,
       0xE8, 4},
      {"GetCircumStatus", [&](CExtUnit& u) { return u.GetCircumStatus(b); }, 0x03, 0xC2, 1},
      {"ReadOSDCFGString", [&](CExtUnit& u) { return u.ReadOSDCFGString(b); }, 0x03, 0xC7, 8},
      {"WriteOSDCFGString", [&](CExtUnit& u) { return u.WriteOSDCFGString(b); }, 0x03, 0x88, 8},
      {"SetCircumCtrl", [&](CExtUnit& u) { return u.SetCircumCtrl(1); }, 0x03, 0x86, 1},
      {"SetGOPVal", [&](CExtUnit& u) { return u.SetGOPVal(1); }, 0x03, 0x9B, 1},
      {"GetGOPVal", [&](CExtUnit& u) { return u.GetGOPVal(b); }, 0x03, 0xDB, 1},
      {"SetH264VSCMDRate", [&](CExtUnit& u) { return u.SetH264VSCMDRate(1); }, 0x03, 0x9F, 1},
      {"GetH264VSCMDRate", [&](CExtUnit& u) { return u.GetH264VSCMDRate(b); }, 0x03, 0xDF, 1},
      {"SetH264MaxQP", [&](CExtUnit& u) { return u.SetH264MaxQP(1); }, 0x03, 0xA1, 1},
      {"GetH264MaxQP", [&](CExtUnit& u) { return u.GetH264MaxQP(b); }, 0x03, 0xE1, 1},
      {"SetH264BitRate", [&](CExtUnit& u) { return u.SetH264BitRate(b); }, 0x03, 0xA4, 4},
      {"GetH264BitRate", [&](CExtUnit& u) { return u.GetH264BitRate(b); }, 0x03, 0xE4, 4},
      {"SetPThresHoldCoeff", [&](CExtUnit& u) { return u.SetPThresHoldCoeff(1); }, 0x03, 0xA5, 1},
      {"GetPThresHoldCoeff", [&](CExtUnit& u) { return u.GetPThresHoldCoeff(b); }, 0x03, 0xE5, 1},
      {"SetMTDSensitivity", [&](CExtUnit& u) { return u.SetMTDSensitivity(b); }, 0x03, 0x95, 3},
      {"GetMTDSensitivity", [&](CExtUnit& u) { return u.GetMTDSensitivity(b); }, 0x03, 0xD5, 3},
      {"SetBackGroundMTD", [&](CExtUnit& u) { return u.SetBackGroundMTD(b); }, 0x03, 0x9D, 3},
      {"StopBackGroundMTD", [&](CExtUnit& u) { return u.StopBackGroundMTD(); }, 0x03, 0x1E, 0},
      {"BpsThresholdSet", [&](CExtUnit& u) { return u.BpsThresholdSet(1); }, 0x03, 0xA9, 1},
      {"BpsThresholdGet", [&](CExtUnit& u) { return u.BpsThresholdGet(b); }, 0x03, 0xE9, 1},
      {"MeRangeSet", [&](CExtUnit& u) { return u.MeRangeSet(b); }, 0x03, 0xAA, 2},
      {"MeRangeGet", [&](CExtUnit& u) { return u.MeRangeGet(b); }, 0x03, 0xEA, 2},
      {"SetDMICI2SMode", [&](CExtUnit& u) { return u.SetDMICI2SMode(1); }, 0x03, 0xA0, 1},
      {"GetDMICI2SMode", [&](CExtUnit& u) { return u.GetDMICI2SMode(b); }, 0x03, 0xE0, 1},
      {"Wicket_MJPG_Q_SET", [&](CExtUnit& u) { return u.Wicket_MJPG_Q_SET(1); }, 0x04, 0x80, 1},
      {"Wicket_MJPG_Q_GET", [&](CExtUnit& u) { return u.Wicket_MJPG_Q_GET(b); }, 0x04, 0xC0, 1},
      {"Wicket_Crop_Start_Set", [&](CExtUnit& u) { return u.Wicket_Crop_Start_Set(b); }, 0x04, 0x81,
       4},
      {"Wicket_Crop_Start_Get", [&](CExtUnit& u) { return u.Wicket_Crop_Start_Get(b); }, 0x04, 0xC1,
       4},
      {"Wicket_Camera_Switch", [&](CExtUnit& u) { return u.Wicket_Camera_Switch(1); }, 0x04, 0x82,
       1},
      {"Wicket_Denoise_Set", [&](CExtUnit& u) { return u.Wicket_Denoise_Set(1); }, 0x04, 0x83, 1},
      {"GetSrsSwap", [&](CExtUnit& u) { return u.GetSrsSwap(0, b); }, 0x06, 0xC0, 1},
      {"AudioHWVersionGet", [&](CExtUnit& u) { return u.AudioHWVersionGet(b); }, 0x06, 0xC2, 1},
  };
  for (const FeatureCase& c : cases) {
    SCOPED_TRACE(c.name);
    CFakeUsbDevice device;
    CScriptedLock lock;
    CExtUnit unit(device, 4, 0, &lock);
    // ASSERT leaves the whole test body, so the first operation that fails also keeps the later
    // rows from running.
    ASSERT_EQ(c.call(unit), 0u);
    const Lines trace = ExtUnitTrace(device.transfers);
    // Guards the access to trace[0] below; a call that reports success without sending a command
    // stops here.
    ASSERT_FALSE(trace.empty());
    // Bytes 2-3 and 5-7 are expected to be zero, so an operation that puts an argument in the
    // address or extra field does not fit this template. SetSrcSwap, with its selector in byte 2,
    // is therefore in the other table; GetSrsSwap fits only because its row passes selector 0.
    const uint8_t block[8] = {c.cls, c.opcode, 0, 0, static_cast<uint8_t>(c.length), 0, 0, 0};
    EXPECT_EQ(trace[0], "CMD " + Hex(block, 8));
    // Lengths 1 to 8 all take one full block, since the data phase is padded to eight bytes.
    const size_t blocks = c.length == 0 ? 0 : 1;
    // Catches a stray data block after a command without data, and makes trace[1] valid for the
    // checks that follow.
    ASSERT_EQ(trace.size(), 1 + blocks);
    if (blocks) {
      const bool in = (c.opcode & 0xC0) == 0xC0;
      // Checks the row itself: with a nonzero length, an opcode that is not 11 in its top bits has
      // to be 10. Opcode 0x1E with length 1 would give false on the left and true on the right,
      // and stop the test.
      ASSERT_EQ((c.opcode & 0xC0) == 0x80, !in);
      // Compares only the leading word, two letters for IN and three for OUT, so the size or bytes
      // after it do not matter.
      EXPECT_EQ(trace[1].substr(0, in ? 2 : 3), in ? "IN" : "OUT");
    }
  }
}

// Every request goes to the extension unit's controls on the video-control interface.
TEST(ExtUnitCommands, RequestsAddressTheUnitAndInterface) {
  // Looks at the raw USB setup fields, which the text traces of the other tests leave out.
  CFakeUsbDevice device;
  CScriptedLock lock;
  // Two different nonzero numbers, so that swapping them in the index shows: 5 and 2 must give
  // 0x0502, not 0x0205.
  CExtUnit unit(device, 5, 2, &lock);
  uint8_t buf[8];
  // Fails only reads of control 11, the data control, whose value field is 0x0B00. The command
  // write and the status read use control 10 and go through, so ReadMem gets past its command and
  // then meets an error in the data phase.
  device.fail = [](const CUsbTransfer& t, size_t) -> uint32_t {
    return (t.value >> 8) == 11 && t.in() ? 31 : 0;
  };
  uint16_t size = 64;
  // The return value is ignored because the read is made to fail; what counts is the four
  // transfers it leaves in the list.
  unit.ReadMem(0, 8, buf, nullptr, nullptr);  // command, data, status, status clear
  // Has to be cleared before the next call: its length query is also a read of control 11 and
  // would be failed by the same hook.
  device.fail = nullptr;
  // Matches the size requested below, so the length the device holds agrees with the one asked
  // for.
  device.dataControlLength = 64;
  unit.ChangeDataControlSize(&size);
  // Holds only the fields that differ between transfers. Index and timeout are the same for all
  // six and are compared with constants in the loop.
  struct Expect {
    uint8_t type, request;
    uint16_t value, length;
  };
  // The first four entries come from ReadMem, the last two from ChangeDataControlSize, which
  // writes a command and then asks for the control's length. In USB Video Class terms 0x01 is
  // SET_CUR, 0x81 GET_CUR and 0x85 GET_LEN; the high byte of the value selects the control, and
  // types 0x21 and 0xA1 are the write and read directions. GET_LEN returns a 16-bit number, hence
  // length 2 there and 8 elsewhere.
  const std::vector<Expect> expected = {
      {0x21, 0x01, 0x0A00, 8}, {0xA1, 0x81, 0x0B00, 8}, {0xA1, 0x81, 0x0A00, 8},
      {0x21, 0x01, 0x0A00, 8}, {0x21, 0x01, 0x0A00, 8}, {0xA1, 0x85, 0x0B00, 2},
  };
  // ASSERT, because the loop indexes the recorded list by the size of the expected one and would
  // run past its end if transfers were missing.
  ASSERT_EQ(device.transfers.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const CUsbTransfer& t = device.transfers[i];
    EXPECT_EQ(t.requestType, expected[i].type);
    EXPECT_EQ(t.request, expected[i].request);
    EXPECT_EQ(t.value, expected[i].value);
    // The unit number is in the high byte and the interface in the low byte, for the data and
    // length requests as well as for commands.
    EXPECT_EQ(t.index, 0x0502);
    EXPECT_EQ(t.length, expected[i].length);
    // The limit is the same for all six transfers, the failed read and the status requests
    // included.
    EXPECT_EQ(t.timeoutMs, 5000u);
  }
}

}  // namespace
