#pragma once

#include <cstdint>

#include "transport/VendorCmdCommon.h"

// The value field of a vendor request that moves an address range: bits 16 to 19 of the
// address in bits 8 to 11, bits 16 to 19 of the length in bits 12 to 15. The index carries
// the address's low 16 bits.
inline constexpr uint32_t kVendorAddressLimit = 0x100000;

inline uint16_t RangeValue(uint32_t addr, uint32_t len) {
  return static_cast<uint16_t>(((addr >> 16) & 0xF) << 8 | ((len >> 16) & 0xF) << 12);
}

// Whether every piece of a range can be addressed: each piece's start address must fit the
// 20 bits the request carries, or the camera would be sent to a wrapped address.
inline bool PiecesFitRange(uint32_t addr, uint32_t len, uint32_t pieceSize) {
  if (len == 0) return addr < kVendorAddressLimit;
  const uint64_t lastPiece = uint64_t{addr} + (uint64_t{len} - 1) / pieceSize * pieceSize;
  return lastPiece < kVendorAddressLimit;
}

// Moves a range as requests of at most pieceSize bytes: send(address, offset, piece) sends one
// piece, and progress hears of each piece once it has gone.
template <typename Send>
uint32_t SendInPieces(uint32_t addr, uint32_t len, uint32_t pieceSize, const void* buf,
                      VcmdProgress progress, void* user, Send send) {
  if (!PiecesFitRange(addr, len, pieceSize) || (buf == nullptr && len != 0)) {
    return kVcmdInvalidArg;
  }
  for (uint32_t done = 0; done < len;) {
    const uint32_t piece = len - done < pieceSize ? len - done : pieceSize;
    if (uint32_t r = send(addr + done, done, piece)) return r;
    done += piece;
    if (progress) progress(user, piece);
  }
  return 0;
}
