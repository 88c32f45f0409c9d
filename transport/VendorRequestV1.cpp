/*
 * Carries out resets, flash access, long I2C transfers and one-byte settings as single USB vendor
 * requests to the camera. Each operation ends in SendRequest, which returns 0 or a translated
 * error. Flash ranges go through FlashPieces to the shared splitting loop, while the I2C transfers
 * run loops of their own because their register moves on with each piece. The first failing piece
 * ends an operation with its error, and the pieces sent before it stay done.
 */
#include "transport/VendorRequestV1.h"

#include "base/Trace.h"
#include "transport/UsbRequests.h"
#include "transport/VendorRequestFields.h"

namespace {

constexpr uint8_t kOut = 0x40;
constexpr uint8_t kIn = 0xC0;
constexpr uint8_t kReset = 0x01;
constexpr uint8_t kErase = 0x02;
constexpr uint8_t kWriteTag = 0x03;
constexpr uint8_t kFlashWrite = 0x04;
constexpr uint8_t kFlashRead = 0x05;
constexpr uint8_t kReadByte = 0x06;
constexpr uint8_t kSetByte = 0x10;
constexpr uint8_t kI2CLongRead = 0x44;
constexpr uint8_t kI2CLongWrite = 0x45;
constexpr uint8_t kPlainRequest = 0x4F;

// The flash requests tell the two kinds of flash apart in the value's low byte.
constexpr uint8_t kSpiFlash = 0;
constexpr uint8_t kNorFlash = 1;

// Bytes asked for by one I2C read request, and also the step by which the register advances
// between requests.
constexpr uint32_t kI2CLongPiece = 64;
constexpr uint16_t kMorePiecesBit = 0x8000;

}  // namespace

CVendorRequestV1::CVendorRequestV1(IUsbDevice& device, uint8_t unitId, uint8_t interfaceNumber,
                                   ICommandLock* lock)
    : CExtUnit(device, unitId, interfaceNumber, lock) {}

// Sends one request and waits at most kUsbRequestTimeoutMs. The loops in this class go on only
// while this returns 0, so an error must reach them as a nonzero code.
uint32_t CVendorRequestV1::SendRequest(uint8_t requestType, uint8_t request, uint16_t value,
                                       uint16_t index, uint8_t* data, uint16_t length) {
  const TransferResult r = UsbVendorRequest(Device(), requestType, request, value, index, data,
                                            length, kUsbRequestTimeoutMs);
  if (r.ok()) return 0;
  const uint32_t result = VcmdFromSystemError(r.error);
  DebugTrace("CVendorRequestV1 SendRequest failed: %08x\n", result);
  return result;
}

// The three resets share one request code and are told apart by the index: 7 here, 8 for
// ResetToNewCode and 9 for ResetToRom. Only the low byte of the argument is sent, so 0x1234 goes
// out as 0x34.
uint32_t CVendorRequestV1::ResetToUpdateFW(uint16_t value) {
  return SendRequest(kOut, kReset, value & 0xFF, 7, nullptr, 0);
}

uint32_t CVendorRequestV1::ResetToNewCode(uint16_t value) {
  return SendRequest(kOut, kReset, value & 0xFF, 8, nullptr, 0);
}

uint32_t CVendorRequestV1::ResetToRom() { return SendRequest(kOut, kReset, 0, 9, nullptr, 0); }

uint32_t CVendorRequestV1::NorFlash_Erase() {
  return SendRequest(kOut, kErase, kNorFlash, 0, nullptr, 0);
}

// The time-out argument is ignored: this erase waits as long as every other request of the class.
// It differs from the NOR erase only in the kind sent as the value.
uint32_t CVendorRequestV1::SPI_SF_EraseChip(uint32_t) {
  return SendRequest(kOut, kErase, kSpiFlash, 0, nullptr, 0);
}

uint32_t CVendorRequestV1::NorFlash_WriteTag() {
  return SendRequest(kOut, kWriteTag, kNorFlash, 0, nullptr, 0);
}

uint32_t CVendorRequestV1::SPI_SF_WriteTag() {
  return SendRequest(kOut, kWriteTag, kSpiFlash, 0, nullptr, 0);
}

// The flash read (IN) and the flash write (OUT) move a range in the same pieces; an OUT request
// only reads the buffer.
uint32_t CVendorRequestV1::FlashPieces(uint8_t requestType, uint8_t request, uint8_t kind,
                                       uint32_t addr, uint32_t len, uint8_t* buf,
                                       VcmdProgress progress, void* user) {
  // RangeValue leaves the low byte of the value clear, so the kind can be put there. A NOR piece
  // at 0x12345 goes out with value 0x0101 and index 0x2345. A piece is at most 4096 bytes, so its
  // length fits the 16-bit length field, and a null buffer with a nonzero length is refused before
  // buf + at is formed.
  return SendInPieces(addr, len, kPieceSize, buf, progress, user,
                      [&](uint32_t a, uint32_t at, uint32_t piece) {
                        return SendRequest(requestType, request, RangeValue(a, piece) | kind,
                                           a & 0xFFFF, buf + at, static_cast<uint16_t>(piece));
                      });
}

uint32_t CVendorRequestV1::NorFlash_Read(uint32_t addr, uint32_t len, uint8_t* buf,
                                         VcmdProgress progress, void* user) {
  return FlashPieces(kIn, kFlashRead, kNorFlash, addr, len, buf, progress, user);
}

uint32_t CVendorRequestV1::NorFlash_Write(uint32_t addr, uint32_t len, const uint8_t* buf,
                                          VcmdProgress progress, void* user) {
  return FlashPieces(kOut, kFlashWrite, kNorFlash, addr, len, const_cast<uint8_t*>(buf), progress,
                     user);
}

// The read mode is ignored, since the value's low byte already holds the flash kind.
uint32_t CVendorRequestV1::SPI_SF_Read(uint32_t addr, uint32_t len, uint8_t* buf, uint8_t,
                                       VcmdProgress progress, void* user) {
  return FlashPieces(kIn, kFlashRead, kSpiFlash, addr, len, buf, progress, user);
}

uint32_t CVendorRequestV1::SPI_SF_Write(uint32_t addr, uint32_t len, const uint8_t* buf,
                                        VcmdProgress progress, void* user) {
  return FlashPieces(kOut, kFlashWrite, kSpiFlash, addr, len, const_cast<uint8_t*>(buf), progress,
                     user);
}

// Reads len bytes in requests of at most 64. For 150 bytes from register 0x10 the requests are 64
// bytes at 0x10, 64 at 0x50 and 22 at 0x90. A zero length sends nothing and succeeds.
uint32_t CVendorRequestV1::I2CLongRead(uint8_t slave, uint16_t reg, uint32_t len, uint8_t* buf,
                                       VcmdProgress progress, void* user) {
  if (buf == nullptr && len != 0) return kVcmdInvalidArg;
  for (uint32_t done = 0; done < len;) {
    const uint32_t piece = len - done < kI2CLongPiece ? len - done : kI2CLongPiece;
    if (uint32_t r =
            SendRequest(kIn, kI2CLongRead, slave, reg, buf + done, static_cast<uint16_t>(piece))) {
      return r;
    }
    reg = static_cast<uint16_t>(reg + kI2CLongPiece);
    done += piece;
    if (progress) progress(user, piece);
  }
  return 0;
}

// Bit 15 of the register stays as given while further pieces follow and is cleared for the
// last piece; each piece starts at the register after the previous one.
uint32_t CVendorRequestV1::I2CLongWrite(uint8_t slave, uint16_t reg, uint32_t pieceSize,
                                        uint32_t len, const uint8_t* data, VcmdProgress progress,
                                        void* user) {
  // A piece size of 0 would never advance the loop, and one above 0xFFFF would be cut short in the
  // request's 16-bit length.
  if (pieceSize == 0 || pieceSize > 0xFFFF || (data == nullptr && len != 0)) {
    return kVcmdInvalidArg;
  }
  for (uint32_t done = 0; done < len;) {
    // An exact fit counts as the last piece, so no empty request follows it. Writing 80 bytes to
    // register 0x8010 in pieces of 32 sends registers 0x8010, 0x8030 and 0x0050, the last with 16
    // bytes. A transfer that fits one piece has bit 15 cleared at once.
    const bool last = len - done <= pieceSize;
    const uint32_t piece = last ? len - done : pieceSize;
    const uint16_t pieceReg = last ? static_cast<uint16_t>(reg & ~kMorePiecesBit) : reg;
    if (uint32_t r = SendRequest(kOut, kI2CLongWrite, slave, pieceReg,
                                 const_cast<uint8_t*>(data + done), static_cast<uint16_t>(piece))) {
      return r;
    }
    reg = static_cast<uint16_t>(reg + piece);
    done += piece;
    if (progress) progress(user, piece);
  }
  return 0;
}

uint32_t CVendorRequestV1::VendorV1Request() {
  return SendRequest(kOut, kPlainRequest, 0, 0, nullptr, 0);
}

uint32_t CVendorRequestV1::ReadVendorByte(uint8_t* value) {
  if (value == nullptr) return kVcmdInvalidArg;
  return SendRequest(kIn, kReadByte, 0, 0, value, 1);
}

// The byte travels in the value field, so the request has no data to send.
uint32_t CVendorRequestV1::SetVendorByte(uint8_t value) {
  return SendRequest(kOut, kSetByte, value, 0, nullptr, 0);
}
