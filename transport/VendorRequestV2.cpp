/*
 * Maps each camera operation to one request record and sends it as a USB vendor request straight
 * to the device. Pieces splits long ranges, OneRange sends a short range whole, and ByteIn and
 * Plain cover one-byte reads and requests without data; all of them end in Send, which gives 0 or
 * a translated error. The EEPROM and MTP erases are not requests of their own but writes of 0xFF
 * through the matching write method. A multi-request operation stops at its first error and does
 * not undo what has already gone.
 */
#include "transport/VendorRequestV2.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/Trace.h"
#include "transport/UsbRequests.h"
#include "transport/VendorRequestFields.h"

// bmRequestType (0xC0 reads from the camera, 0x40 writes to it) and bRequest of an operation.
struct CVendorRequestRecord {
  uint8_t requestType;
  uint8_t request;
};

namespace {

// Bit 7 of the request type gives the direction, so a record with the wrong one of these two would
// turn a read into a write.
constexpr uint8_t kIn = 0xC0;
constexpr uint8_t kOut = 0x40;

constexpr CVendorRequestRecord kGetDevStatus{kIn, 0x07};
constexpr CVendorRequestRecord kResetToUpdateFW{kOut, 0x20};
constexpr CVendorRequestRecord kResetToNewCode{kOut, 0x21};
constexpr CVendorRequestRecord kResetToRom{kOut, 0x22};
constexpr CVendorRequestRecord kReadIMem{kIn, 0x23};
constexpr CVendorRequestRecord kWriteMem{kOut, 0x24};
constexpr CVendorRequestRecord kReadMem{kIn, 0x25};
constexpr CVendorRequestRecord kReadCode{kIn, 0x26};
constexpr CVendorRequestRecord kReadPhy{kIn, 0x27};
constexpr CVendorRequestRecord kWritePhy{kOut, 0x28};
constexpr CVendorRequestRecord kNorFlashErase{kOut, 0x29};
constexpr CVendorRequestRecord kNorFlashWrite{kOut, 0x2A};
constexpr CVendorRequestRecord kNorFlashRead{kIn, 0x2B};
constexpr CVendorRequestRecord kNorFlashWriteTag{kOut, 0x2C};
constexpr CVendorRequestRecord kSpiReadID{kIn, 0x2D};
constexpr CVendorRequestRecord kSpiRead{kIn, 0x2E};
constexpr CVendorRequestRecord kSpiWrite{kOut, 0x2F};
constexpr CVendorRequestRecord kSpiReadSr{kIn, 0x30};
constexpr CVendorRequestRecord kSpiWriteSr{kOut, 0x31};
constexpr CVendorRequestRecord kSpiEraseChip{kOut, 0x32};
constexpr CVendorRequestRecord kSpiEraseSector{kOut, 0x33};
constexpr CVendorRequestRecord kSpiWriteTag{kOut, 0x34};
constexpr CVendorRequestRecord kEep8Read{kIn, 0x35};
constexpr CVendorRequestRecord kEep8Write{kOut, 0x36};
constexpr CVendorRequestRecord kEep16Read{kIn, 0x37};
constexpr CVendorRequestRecord kEep16Write{kOut, 0x38};
constexpr CVendorRequestRecord kMtpRead{kIn, 0x39};
constexpr CVendorRequestRecord kMtpWrite{kOut, 0x3A};
constexpr CVendorRequestRecord kAuxMemRead{kIn, 0x3B};
constexpr CVendorRequestRecord kAuxMemWrite{kOut, 0x3C};
constexpr CVendorRequestRecord kI2CGenRead{kIn, 0x3D};
constexpr CVendorRequestRecord kI2CGenWrite{kOut, 0x3E};
constexpr CVendorRequestRecord kI2CRegRead{kIn, 0x50};
constexpr CVendorRequestRecord kI2CRegWrite{kOut, 0x51};
constexpr CVendorRequestRecord kSetSensorImgDir{kOut, 0x53};
constexpr CVendorRequestRecord kGetSensorImgDir{kIn, 0x54};
constexpr CVendorRequestRecord kSetSensorEffect{kOut, 0x55};
constexpr CVendorRequestRecord kGetSensorEffect{kIn, 0x56};
constexpr CVendorRequestRecord kI2CRandomWrite{kOut, 0x58};
constexpr CVendorRequestRecord kI2CRandomRead{kIn, 0x59};
constexpr CVendorRequestRecord kReadByte1{kIn, 0xE0};
constexpr CVendorRequestRecord kReadByte2{kIn, 0xE1};
constexpr CVendorRequestRecord kReadByte3{kIn, 0xE2};

constexpr uint32_t kTimeoutMs = 5000;
// Lies outside the range of a uint8_t mode, so it cannot clash with one a caller passes; Pieces
// then leaves the value's low byte at 0.
constexpr int kNoMode = -1;
// The byte that the EEPROM and MTP tag writes put at address 1.
constexpr uint8_t kTag = 0xA5;
// Mode sent with the MTP writes that this class makes itself, the erase and the tag; other callers
// of MTP_Write choose their own.
constexpr uint8_t kMtpMemoryMode = 3;
// Bytes fetched by one status request; the request's value is the index of the block, not a byte
// offset.
constexpr uint32_t kStatusBlock = 8;
constexpr uint32_t kLastStatusBlock = 0xFF;  // the block index travels in one byte

}  // namespace

// Keeps only a reference, so the device must outlive this object.
CVendorRequestV2::CVendorRequestV2(IUsbDevice& device) : m_device(device) {}

// Every request of the class passes through here. Callers treat any nonzero result as failure and
// hand it on unchanged.
uint32_t CVendorRequestV2::Send(const CVendorRequestRecord& request, uint16_t value, uint16_t index,
                                uint8_t* data, uint16_t length, uint32_t timeoutMs) {
  const TransferResult r = UsbVendorRequest(m_device, request.requestType, request.request, value,
                                            index, data, length, timeoutMs);
  if (r.ok()) return 0;
  const uint32_t result = VcmdFromSystemError(r.error);
  DebugTrace("CVendorRequestV2 SendRequest failed: %08x\n", result);
  return result;
}

uint32_t CVendorRequestV2::Plain(const CVendorRequestRecord& request, uint32_t timeoutMs) {
  return Send(request, 0, 0, nullptr, 0, timeoutMs);
}

// Reads one byte as the data of the request, with value and index both 0. The null check is here
// so that the getters built on it need none.
uint32_t CVendorRequestV2::ByteIn(const CVendorRequestRecord& request, uint8_t* value) {
  if (value == nullptr) return kVcmdInvalidArg;
  return Send(request, 0, 0, value, 1, kTimeoutMs);
}

// A range in one request; buf is only read for a request to the camera.
uint32_t CVendorRequestV2::OneRange(const CVendorRequestRecord& request, uint32_t addr,
                                    uint32_t len, uint8_t* buf) {
  // The length must fit the request's 16-bit length field, because nothing is split here; a longer
  // range is refused rather than cut. The address must fit the 20 bits shared by value and index.
  // Unlike Pieces, a zero length still sends one request.
  if (addr >= kVendorAddressLimit || len > 0xFFFF || (buf == nullptr && len != 0)) {
    return kVcmdInvalidArg;
  }
  return Send(request, RangeValue(addr, len), addr & 0xFFFF, buf, static_cast<uint16_t>(len),
              kTimeoutMs);
}

// Sends the range in pieces of at most kPieceSize and checks all piece addresses before the first
// one goes. With a zero length it sends nothing and returns 0, provided the address is in range.
uint32_t CVendorRequestV2::Pieces(const CVendorRequestRecord& request, uint32_t addr, uint32_t len,
                                  uint8_t* buf, int mode, VcmdProgress progress, void* user) {
  return SendInPieces(
      addr, len, kPieceSize, buf, progress, user, [&](uint32_t a, uint32_t at, uint32_t piece) {
        // Value and index are worked out afresh for each piece, so a range may cross a 64 KB
        // boundary. A piece of 0x1000 bytes at 0x1F800 with mode 3 has value 0x0103 and index
        // 0xF800; the next piece, at 0x20800, has value 0x0203 and index 0x0800.
        uint16_t value = RangeValue(a, piece);
        if (mode != kNoMode) value |= static_cast<uint8_t>(mode);
        return Send(request, value, a & 0xFFFF, buf + at, static_cast<uint16_t>(piece), kTimeoutMs);
      });
}

// Erases by writing size bytes of 0xFF from address 0 through the given write method. The whole
// blank image is held in memory until the write returns. A size of 0 writes nothing and succeeds.
uint32_t CVendorRequestV2::Fill(uint32_t (CVendorRequestV2::*write)(uint32_t, uint32_t,
                                                                    const uint8_t*, VcmdProgress,
                                                                    void*),
                                uint32_t size) {
  const std::vector<uint8_t> blank(size, 0xFF);
  return (this->*write)(0, size, blank.data(), nullptr, nullptr);
}

uint32_t CVendorRequestV2::GetDevStatus(uint32_t first, uint8_t* buf, uint32_t len) {
  // Rounds up to whole blocks: 20 bytes need 3 requests, so with first = 2 the blocks 2, 3 and 4
  // are read.
  const uint32_t blocks = (len + kStatusBlock - 1) / kStatusBlock;
  // The sum is made in 64 bits so that a large first cannot wrap round and pass the check. With no
  // blocks to read, first is not checked at all.
  if ((buf == nullptr && len != 0) ||
      (blocks != 0 && uint64_t{first} + blocks - 1 > kLastStatusBlock)) {
    return kVcmdInvalidArg;
  }
  for (uint32_t k = 0; k < blocks; ++k) {
    // Each request asks for a full block, which may be more than the caller's buffer has left, so
    // it lands here first.
    uint8_t block[kStatusBlock] = {};
    if (uint32_t r = Send(kGetDevStatus, static_cast<uint16_t>(first + k), 0, block, kStatusBlock,
                          kTimeoutMs)) {
      return r;
    }
    // Only the last block can be partial: for 20 bytes, the third copy keeps 4. Blocks copied
    // before a failure stay in the caller's buffer.
    const uint32_t keep =
        len - k * kStatusBlock < kStatusBlock ? len - k * kStatusBlock : kStatusBlock;
    std::memcpy(buf + k * kStatusBlock, block, keep);
  }
  return 0;
}

// Only the low byte of the argument is sent. The two resets that take a value and ResetToRom have
// request codes of their own, so the index stays 0.
uint32_t CVendorRequestV2::ResetToUpdateFW(uint16_t value) {
  return Send(kResetToUpdateFW, value & 0xFF, 0, nullptr, 0, kTimeoutMs);
}

uint32_t CVendorRequestV2::ResetToNewCode(uint16_t value) {
  return Send(kResetToNewCode, value & 0xFF, 0, nullptr, 0, kTimeoutMs);
}

uint32_t CVendorRequestV2::ResetToRom() { return Plain(kResetToRom, kTimeoutMs); }

uint32_t CVendorRequestV2::ReadIMem(uint32_t addr, uint32_t len, uint8_t* buf,
                                    VcmdProgress progress, void* user) {
  return Pieces(kReadIMem, addr, len, buf, kNoMode, progress, user);
}

uint32_t CVendorRequestV2::ReadMem(uint32_t addr, uint32_t len, uint8_t* buf, VcmdProgress progress,
                                   void* user) {
  return Pieces(kReadMem, addr, len, buf, kNoMode, progress, user);
}

// The OUT requests below only read the buffer they are given.
uint32_t CVendorRequestV2::WriteMem(uint32_t addr, uint32_t len, const uint8_t* buf,
                                    VcmdProgress progress, void* user) {
  return Pieces(kWriteMem, addr, len, const_cast<uint8_t*>(buf), kNoMode, progress, user);
}

uint32_t CVendorRequestV2::ReadCode(uint32_t addr, uint32_t len, uint8_t* buf,
                                    VcmdProgress progress, void* user) {
  return Pieces(kReadCode, addr, len, buf, kNoMode, progress, user);
}

// The PHY range goes in one request, so it is limited to 0xFFFF bytes and reports no progress.
uint32_t CVendorRequestV2::ReadPhy(uint32_t addr, uint32_t len, uint8_t* buf) {
  return OneRange(kReadPhy, addr, len, buf);
}

uint32_t CVendorRequestV2::WritePhy(uint32_t addr, uint32_t len, const uint8_t* buf) {
  return OneRange(kWritePhy, addr, len, const_cast<uint8_t*>(buf));
}

// Waits the fixed kTimeoutMs; only the SPI chip erase lets the caller set the wait.
uint32_t CVendorRequestV2::NorFlash_Erase() { return Plain(kNorFlashErase, kTimeoutMs); }

uint32_t CVendorRequestV2::NorFlash_Read(uint32_t addr, uint32_t len, uint8_t* buf,
                                         VcmdProgress progress, void* user) {
  return Pieces(kNorFlashRead, addr, len, buf, kNoMode, progress, user);
}

uint32_t CVendorRequestV2::NorFlash_Write(uint32_t addr, uint32_t len, const uint8_t* buf,
                                          VcmdProgress progress, void* user) {
  return Pieces(kNorFlashWrite, addr, len, const_cast<uint8_t*>(buf), kNoMode, progress, user);
}

uint32_t CVendorRequestV2::NorFlash_WriteTag() { return Plain(kNorFlashWriteTag, kTimeoutMs); }

// The caller's buffer must have room for 8 bytes, since that many are always requested.
uint32_t CVendorRequestV2::SPI_SF_ReadID(uint8_t* id8) {
  if (id8 == nullptr) return kVcmdInvalidArg;
  return Send(kSpiReadID, RangeValue(0, 8), 0, id8, 8, kTimeoutMs);
}

// The read mode goes into the low byte of each piece's value, which the address bits leave free.
uint32_t CVendorRequestV2::SPI_SF_Read(uint32_t addr, uint32_t len, uint8_t* buf, uint8_t readMode,
                                       VcmdProgress progress, void* user) {
  return Pieces(kSpiRead, addr, len, buf, readMode, progress, user);
}

uint32_t CVendorRequestV2::SPI_SF_Write(uint32_t addr, uint32_t len, const uint8_t* buf,
                                        VcmdProgress progress, void* user) {
  return Pieces(kSpiWrite, addr, len, const_cast<uint8_t*>(buf), kNoMode, progress, user);
}

uint32_t CVendorRequestV2::SPI_SF_ReadSr(uint8_t* sr) {
  if (sr == nullptr) return kVcmdInvalidArg;
  return Send(kSpiReadSr, 0, 0, sr, 1, kTimeoutMs);
}

// The status byte is sent as request data, not in the value field as the sensor setters do.
uint32_t CVendorRequestV2::SPI_SF_WriteSr(uint8_t value) {
  return Send(kSpiWriteSr, 0, 0, &value, 1, kTimeoutMs);
}

// A chip erase takes as long as the caller allows, not the usual request time-out; but the
// wait always has a bound: 0 (which the USB stack reads as no time-out at all) and a negative
// "EraseTimeOut" wait the key's default, and no wait is longer than kEraseChipMaxMs.
uint32_t EraseChipWaitMs(uint32_t timeoutMs) {
  // This test has to come before the cap. A setting of -1 arrives as 0xFFFFFFFF, which std::min
  // would turn into the longest wait instead of the default, and 0 would pass through it
  // unchanged.
  if (timeoutMs == 0 || static_cast<int32_t>(timeoutMs) < 0) return kEraseChipDefaultMs;
  return std::min(timeoutMs, kEraseChipMaxMs);
}

uint32_t CVendorRequestV2::SPI_SF_EraseChip(uint32_t timeoutMs) {
  return Plain(kSpiEraseChip, EraseChipWaitMs(timeoutMs));
}

uint32_t CVendorRequestV2::SPI_SF_EraseSector(uint32_t addr, uint32_t sectorSize) {
  // The zero test comes first because the remainder would otherwise divide by zero. The sector
  // size is used only for this alignment check and is not sent: with 0x1000, address 0x23000
  // passes and goes out as value 0x0200 and index 0x3000, while 0x23100 is refused.
  if (sectorSize == 0 || addr % sectorSize != 0 || addr >= kVendorAddressLimit) {
    return kVcmdInvalidArg;
  }
  return Send(kSpiEraseSector, RangeValue(addr, 0), addr & 0xFFFF, nullptr, 0, kTimeoutMs);
}

uint32_t CVendorRequestV2::SPI_SF_WriteTag() { return Plain(kSpiWriteTag, kTimeoutMs); }

// The size must come from the caller, as nothing here knows the EEPROM's capacity. The fill starts
// at address 0 and so also overwrites the tag at address 1 when size is 2 or more.
uint32_t CVendorRequestV2::I2C_EEP8_Erase(uint32_t size) {
  return Fill(&CVendorRequestV2::I2C_EEP8_Write, size);
}

uint32_t CVendorRequestV2::I2C_EEP8_Read(uint32_t addr, uint32_t len, uint8_t* buf,
                                         VcmdProgress progress, void* user) {
  return Pieces(kEep8Read, addr, len, buf, kNoMode, progress, user);
}

uint32_t CVendorRequestV2::I2C_EEP8_Write(uint32_t addr, uint32_t len, const uint8_t* buf,
                                          VcmdProgress progress, void* user) {
  return Pieces(kEep8Write, addr, len, const_cast<uint8_t*>(buf), kNoMode, progress, user);
}

// An ordinary one-byte write to address 1, so it fails in the same ways as I2C_EEP8_Write.
uint32_t CVendorRequestV2::I2C_EEP8_WriteTag() {
  const uint8_t tag = kTag;
  return I2C_EEP8_Write(1, 1, &tag, nullptr, nullptr);
}

uint32_t CVendorRequestV2::I2C_EEP16_Erase(uint32_t size) {
  return Fill(&CVendorRequestV2::I2C_EEP16_Write, size);
}

uint32_t CVendorRequestV2::I2C_EEP16_Read(uint32_t addr, uint32_t len, uint8_t* buf,
                                          VcmdProgress progress, void* user) {
  return Pieces(kEep16Read, addr, len, buf, kNoMode, progress, user);
}

uint32_t CVendorRequestV2::I2C_EEP16_Write(uint32_t addr, uint32_t len, const uint8_t* buf,
                                           VcmdProgress progress, void* user) {
  return Pieces(kEep16Write, addr, len, const_cast<uint8_t*>(buf), kNoMode, progress, user);
}

uint32_t CVendorRequestV2::I2C_EEP16_WriteTag() {
  const uint8_t tag = kTag;
  return I2C_EEP16_Write(1, 1, &tag, nullptr, nullptr);
}

uint32_t CVendorRequestV2::AuxMem_Read(uint32_t addr, uint32_t len, uint8_t* buf,
                                       VcmdProgress progress, void* user) {
  return Pieces(kAuxMemRead, addr, len, buf, kNoMode, progress, user);
}

uint32_t CVendorRequestV2::AuxMem_Write(uint32_t addr, uint32_t len, const uint8_t* buf,
                                        VcmdProgress progress, void* user) {
  return Pieces(kAuxMemWrite, addr, len, const_cast<uint8_t*>(buf), kNoMode, progress, user);
}

// Builds its own blank image because MTP_Write takes a mode and so does not match the method
// pointer that Fill expects.
uint32_t CVendorRequestV2::MTP_Erase(uint32_t size) {
  const std::vector<uint8_t> blank(size, 0xFF);
  return MTP_Write(0, size, blank.data(), kMtpMemoryMode, nullptr, nullptr);
}

// The mode argument is ignored and the value's low byte stays 0; only the MTP writes send a mode.
uint32_t CVendorRequestV2::MTP_Read(uint32_t addr, uint32_t len, uint8_t* buf, uint8_t,
                                    VcmdProgress progress, void* user) {
  return Pieces(kMtpRead, addr, len, buf, kNoMode, progress, user);
}

uint32_t CVendorRequestV2::MTP_Write(uint32_t addr, uint32_t len, const uint8_t* buf, uint8_t mode,
                                     VcmdProgress progress, void* user) {
  return Pieces(kMtpWrite, addr, len, const_cast<uint8_t*>(buf), mode, progress, user);
}

// Goes out as a single byte with value 3 and index 1: the memory mode in the low byte and the
// address in the index.
uint32_t CVendorRequestV2::MTP_WriteTag() {
  const uint8_t tag = kTag;
  return MTP_Write(1, 1, &tag, kMtpMemoryMode, nullptr, nullptr);
}

// Always reads two bytes, low byte first, and drops the second when widthFlag is 1. Bytes 0x34
// 0x12 give 0x1234, or 0x0034 with widthFlag 1. On failure *value is left as it was.
uint32_t CVendorRequestV2::I2CRead(int widthFlag, uint32_t reg, uint16_t* value) {
  if (value == nullptr) return kVcmdInvalidArg;
  uint8_t two[2] = {};
  if (uint32_t r = OneRange(kI2CRegRead, reg, 2, two)) return r;
  *value = static_cast<uint16_t>(two[0] | (widthFlag == 1 ? 0 : two[1] << 8));
  return 0;
}

uint32_t CVendorRequestV2::I2CWrite(int widthFlag, uint32_t reg, uint16_t value) {
  // Two bytes are sent whatever the width, so the high one is cleared for a one-byte write: 0x1234
  // goes out as 0x34 0x00.
  if (widthFlag == 1) value &= 0xFF;
  uint8_t two[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  return OneRange(kI2CRegWrite, reg, 2, two);
}

uint32_t CVendorRequestV2::GetSensorImgDir(uint8_t* value) {
  return ByteIn(kGetSensorImgDir, value);
}

// The setting travels in the value field with no data, while its getter receives the byte as data.
uint32_t CVendorRequestV2::SetSensorImgDir(uint8_t value) {
  return Send(kSetSensorImgDir, value, 0, nullptr, 0, kTimeoutMs);
}

uint32_t CVendorRequestV2::GetSensorEffect(uint8_t* value) {
  return ByteIn(kGetSensorEffect, value);
}

uint32_t CVendorRequestV2::SetSensorEffect(uint8_t value) {
  return Send(kSetSensorEffect, value, 0, nullptr, 0, kTimeoutMs);
}

uint32_t CVendorRequestV2::UnusedReadByte1(uint8_t* value) { return ByteIn(kReadByte1, value); }
uint32_t CVendorRequestV2::UnusedReadByte2(uint8_t* value) { return ByteIn(kReadByte2, value); }
uint32_t CVendorRequestV2::UnusedReadByte3(uint8_t* value) { return ByteIn(kReadByte3, value); }

// The slave address takes the place of the range address, so it ends up in the index and the value
// is 0: slave 0x3C gives index 0x003C. The other generic and random transfers below work the same
// way, each limited to 0xFFFF bytes in one request.
uint32_t CVendorRequestV2::I2CGenRead(uint8_t slave, uint32_t len, uint8_t* buf) {
  return OneRange(kI2CGenRead, slave, len, buf);
}

uint32_t CVendorRequestV2::I2CGenWrite(uint8_t slave, uint32_t len, const uint8_t* data) {
  return OneRange(kI2CGenWrite, slave, len, const_cast<uint8_t*>(data));
}

uint32_t CVendorRequestV2::I2CRandomRead(uint8_t slave, uint32_t len, uint8_t* buf) {
  return OneRange(kI2CRandomRead, slave, len, buf);
}

// No register argument is passed here, so whatever the transfer needs beyond the slave address has
// to be in data.
uint32_t CVendorRequestV2::I2CRandomWrite(uint8_t slave, uint32_t len, const uint8_t* data) {
  return OneRange(kI2CRandomWrite, slave, len, const_cast<uint8_t*>(data));
}
