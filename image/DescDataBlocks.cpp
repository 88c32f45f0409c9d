/*
 * Parses and writes the descriptors that carry or point to a block of data. Each Parse checks the
 * length or offset stored in the descriptor against the descriptor's own length before it copies
 * data. Offsets that depend on the place in the area are settled after writing: PlaceAt patches
 * those of the small cache code, while the area builder patches the code offset.
 */
#include "image/DescDataBlocks.h"

#include <algorithm>

void CDescCodeInfo::ReadFields(const uint8_t* d) {
  m_codeOffset = GetU16(d + 2);
  m_codeLength = GetU16(d + 4);
}

void CDescCodeInfo::WriteFields(uint8_t* d) const {
  PutU16(d + 2, m_codeOffset);
  PutU16(d + 4, m_codeLength);
}

// The length field follows the block, and an empty block still counts as set, so Serialize accepts
// it. A refused block leaves the old one in place.
bool CDescCodeInfo::SetBlock(std::span<const uint8_t> block) {
  if (block.size() > 0xFFFF) return false;
  m_block.assign(block.begin(), block.end());
  m_codeLength = static_cast<uint16_t>(block.size());
  m_hasBlock = true;
  return true;
}

bool CDescCodeInfo::Serialize(std::span<uint8_t> out) {
  if (!m_hasBlock) return false;
  return CDescFixedLength::Serialize(out);
}

CDescSmallCachecode::CDescSmallCachecode(uint8_t layout) {
  m_type = kDescSmallCachecode;
  m_subType = layout;
  if (layout == 5) m_reserveSize = 64;
}

bool CDescSmallCachecode::Parse(CByteView bytes) {
  if (!ReadHeader(bytes) || !m_extended || m_extLength < 8) return false;
  m_dataOffset = bytes.U16(4);
  const uint16_t word = bytes.U16(6);
  const size_t room = m_extLength - 8u;
  size_t dataLength = 0;
  // Layout 5 stores an end offset: with data offset 108, word 140 and a length of 104, room is 96,
  // the data takes 32 bytes and the reserve 64.
  if (m_subType == 5) {
    m_hasReserve = (word != 0xFFFF);
    if (!m_hasReserve) {
      dataLength = room;
    } else {
      // The first test keeps the subtraction from going negative and turning into a huge size.
      if (word < m_dataOffset || size_t(word - m_dataOffset) > room) return false;
      dataLength = word - m_dataOffset;
    }
    m_reserveSize = room - dataLength;
  } else {
    if (word > room) return false;
    dataLength = word;
    m_trailer.assign(bytes.Data() + 8 + dataLength, bytes.Data() + m_extLength);
  }
  if (dataLength > kMaxData) return false;
  m_data.assign(bytes.Data() + 8, bytes.Data() + 8 + dataLength);
  m_hasData = true;
  return true;
}

bool CDescSmallCachecode::SetData(std::span<const uint8_t> data) {
  if (data.size() > kMaxData) return false;
  m_data.assign(data.begin(), data.end());
  m_hasData = true;
  Modified();
  return true;
}

// Goes straight to SerializeFields, so the descriptor is built from its members even after a
// Parse.
bool CDescSmallCachecode::Serialize(std::span<uint8_t> out) {
  if (!m_hasData) return false;
  return SerializeFields(out);
}

bool CDescSmallCachecode::SerializeFields(std::span<uint8_t> out) {
  const size_t tail = (m_subType == 5) ? (m_hasReserve ? m_reserveSize : 0) : m_trailer.size();
  const size_t total = 8 + m_data.size() + tail;
  if (!WriteExtendedHeader(out, total, kDescSmallCachecode)) return false;
  PutU16(&out[4], m_dataOffset);
  // For layout 5 this is a placeholder until PlaceAt knows the position. Written at 200 with 32
  // data bytes and a reserve, the descriptor gets data offset 208 and end offset 240.
  PutU16(&out[6], m_subType == 5 ? 0xFFFF : static_cast<uint16_t>(m_data.size()));
  auto at = std::copy(m_data.begin(), m_data.end(), out.begin() + 8);
  if (m_subType == 5)
    std::fill_n(at, tail, 0xFF);
  else
    std::copy(m_trailer.begin(), m_trailer.end(), at);
  return true;
}

void CDescSmallCachecode::PlaceAt(uint8_t* written, uint16_t dataOffset) {
  m_dataOffset = dataOffset;
  PutU16(written + 4, dataOffset);
  if (m_subType == 5)
    PutU16(written + 6, m_hasReserve ? static_cast<uint16_t>(dataOffset + m_data.size()) : 0xFFFF);
}

bool CDescCFG_7324::Parse(CByteView bytes) {
  if (!ReadHeader(bytes) || !m_extended || m_extLength < 6) return false;
  const uint16_t dataLength = bytes.U16(4);
  if (dataLength + 6u > m_extLength) return false;
  m_data.assign(bytes.Data() + 6, bytes.Data() + 6 + dataLength);
  // A data length of 20 in a descriptor of 30 leaves 4 bytes that m_data does not hold, so the
  // source is carried.
  m_carrySource = (dataLength + 6u != m_extLength);
  return true;
}

bool CDescCFG_7324::SerializeFields(std::span<uint8_t> out) {
  if (!WriteExtendedHeader(out, m_data.size() + 6, kDescCFG)) return false;
  PutU16(&out[4], static_cast<uint16_t>(m_data.size()));
  std::copy(m_data.begin(), m_data.end(), out.begin() + 6);
  return true;
}
