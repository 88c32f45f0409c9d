/*
 * Splits long I2C transfers into pieces of at most kPiece bytes for the host controller that Start
 * obtains from the opener. Until Start has succeeded, both transfers return 1. The first failing
 * piece ends a transfer, and progress is told the size of each finished piece.
 */
#include "transport/IntelMipiHost.h"

#include <algorithm>

#include "base/Trace.h"

namespace {
constexpr uint16_t kMorePiecesBit = 0x8000;
}

CIntelMipiHost::CIntelMipiHost(I2cHostOpener opener) : m_opener(std::move(opener)) {}

CIntelMipiHost::~CIntelMipiHost() = default;

int CIntelMipiHost::Start() {
  m_host = m_opener ? m_opener() : nullptr;
  if (!m_host) DebugTrace("IntelMipiHost: the host's I2C controller cannot be used\n");
  return m_host ? 1 : 0;
}

uint32_t CIntelMipiHost::I2CLongRead(uint8_t slave, uint16_t reg, uint32_t len, uint8_t* buf,
                                     VcmdProgress progress, void* user) {
  DebugTrace("IntelMipiHost I2CLongRead \n");
  if (!m_host) return 1;
  if (!buf && len) return kVcmdInvalidArg;
  while (len > 0) {
    const uint32_t piece = std::min(len, kPiece);
    if (uint32_t r = m_host->Read(slave, reg, buf, piece)) return VcmdFromSystemError(r);
    if (progress) progress(user, piece);
    reg = uint16_t(reg + piece);
    buf += piece;
    len -= piece;
  }
  return 0;
}

uint32_t CIntelMipiHost::I2CLongWrite(uint8_t slave, uint16_t reg, uint32_t, uint32_t len,
                                      const uint8_t* data, VcmdProgress progress, void* user) {
  DebugTrace("IntelMipiHost I2CLongWrite \n");
  if (!m_host) return 1;
  if (!data && len) return kVcmdInvalidArg;
  // Bit 15 stays as given while further pieces follow and is cleared for the last piece; a
  // transfer of exactly one whole piece goes out with the register as given.
  const bool severalPieces = len > kPiece;
  for (;;) {
    const bool last = len <= kPiece;
    const uint32_t piece = last ? len : kPiece;
    uint16_t pieceReg = reg;
    // For 150 bytes at register 0x8000 the pieces are 64 bytes at 0x8000, 64 at 0x8040 and 22 at
    // 0x0080. A length of 0 still sends one empty write, with the bit cleared.
    if (last && (severalPieces || len < kPiece)) pieceReg &= uint16_t(~kMorePiecesBit);
    if (uint32_t r = m_host->Write(slave, pieceReg, data, piece)) return VcmdFromSystemError(r);
    if (progress) progress(user, piece);
    if (last) return 0;
    reg = uint16_t(reg + kPiece);
    data += kPiece;
    len -= kPiece;
  }
}
