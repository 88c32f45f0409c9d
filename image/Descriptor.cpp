/*
 * Decodes and writes the descriptor header and gives descriptors their common read and write path.
 * Parse goes through ReadHeader, which keeps a copy of the source bytes; Serialize returns that
 * copy while m_carrySource is set and otherwise calls the class's SerializeFields, which can use
 * WriteHeader to update the length members along with the bytes. The area header has its own
 * 6-byte layout and bypasses the 2-byte header code.
 */
#include "image/Descriptor.h"

#include <algorithm>

namespace {

std::optional<CDescHeader> DecodeHeader(CByteView bytes, bool extendsType56) {
  if (!bytes.Has(0, 2)) return std::nullopt;
  CDescHeader h;
  // Bits 6 and 7 of byte 1 become bits 8 and 9 of the length: bytes 0x04 0x56 give 0x100 + 4 = 260
  // and type 22.
  h.length = static_cast<uint16_t>(((bytes.U8(1) & 0xC0) << 2) | bytes.U8(0));
  h.type = bytes.U8(1) & 0x3F;
  h.total = h.length;
  const bool extendedType =
      IsExtendedType(h.type) || (extendsType56 && h.type == kDescIspFWVariable);
  if (h.length == 1023 && extendedType) {
    if (!bytes.Has(2, 2)) return std::nullopt;
    h.extended = true;
    h.total = bytes.U16(2);
    if (h.total < 4) return std::nullopt;
  }
  if (h.total < 2) return std::nullopt;
  return h;
}

}  // namespace

bool IsExtendedType(uint8_t type) { return type == kDescCFG || type == kDescSmallCachecode; }

bool ChipExtendsType56(uint8_t chipId) { return chipId == 2 || (chipId >= 8 && chipId <= 13); }

std::optional<CDescHeader> ReadDescHeader(CByteView bytes) { return DecodeHeader(bytes, false); }

std::optional<CDescHeader> ReadDescHeader(CByteView bytes, uint8_t chipId) {
  return DecodeHeader(bytes, ChipExtendsType56(chipId));
}

bool CDescriptor::ReadHeader(CByteView bytes) {
  auto h = DecodeHeader(bytes, m_extendsType56);
  // The view must hold the whole descriptor, or the source copy below would run past its end.
  if (!h || !bytes.Has(0, h->total)) return false;
  m_length = h->length;
  m_type = h->type;
  m_extended = h->extended;
  m_extLength = h->extended ? h->total : 0;
  m_payloadLength = static_cast<uint16_t>(h->total - (h->extended ? 4 : 2));
  m_source.assign(bytes.Data(), bytes.Data() + h->total);
  m_present = 1;
  return true;
}

bool CDescriptor::Parse(CByteView bytes) { return ReadHeader(bytes); }

bool CDescriptor::Serialize(std::span<uint8_t> out) {
  if (!m_carrySource) return SerializeFields(out);
  if (m_source.size() > out.size()) return false;
  std::copy(m_source.begin(), m_source.end(), out.begin());
  return true;
}

bool CDescriptor::WriteHeader(std::span<uint8_t> out, size_t total, uint8_t type) {
  if (total > 1023 || (total == 1023 && IsExtendedType(type)))
    return WriteExtendedHeader(out, total, type);
  if (total < 2 || out.size() < total || type > 0x3F) return false;
  m_extended = false;
  m_length = static_cast<uint16_t>(total);
  m_extLength = 0;
  m_type = type;
  out[0] = static_cast<uint8_t>(m_length & 0xFF);
  out[1] = static_cast<uint8_t>(((m_length >> 8) << 6) | type);
  return true;
}

bool CDescriptor::WriteExtendedHeader(std::span<uint8_t> out, size_t total, uint8_t type) {
  // A total above 1023 on a type without the extended form ends here as a failure, since
  // WriteHeader hands each such total on.
  if (!TakesExtendedForm(type) || total < 4 || total > 0xFFFF || out.size() < total) return false;
  m_extended = true;
  m_length = 1023;
  m_extLength = static_cast<uint16_t>(total);
  m_type = type;
  out[0] = 0xFF;
  out[1] = static_cast<uint8_t>(0xC0 | type);
  PutU16(&out[2], m_extLength);
  return true;
}

bool CDescGlobal::Parse(CByteView bytes) {
  if (!bytes.Has(0, 6)) return false;
  m_storageKind = bytes.U8(0);
  m_signature = bytes.U8(1);
  m_optionBits = bytes.U8(2) & 0x07;
  // Byte 2 is shared: 0x13 splits into option bits 3 and chip identifier 2.
  m_chipId = bytes.U8(2) >> 3;
  m_totalLength = bytes.U16(3);
  m_count = bytes.U8(5);
  m_length = 6;
  m_type = 0;
  m_present = 1;
  return true;
}

bool CDescGlobal::SerializeFields(std::span<uint8_t> out) {
  // The count is signed and can be below zero after a walk, but its field is one byte.
  if (out.size() < 6 || m_count < 0 || m_count > 0xFF) return false;
  out[0] = m_storageKind;
  out[1] = m_signature;
  out[2] = static_cast<uint8_t>((m_chipId << 3) | (m_optionBits & 0x07));
  PutU16(&out[3], m_totalLength);
  out[5] = static_cast<uint8_t>(m_count);
  m_length = 6;
  return true;
}

bool CDescDummy::Parse(CByteView bytes) {
  if (!ReadHeader(bytes)) return false;
  m_carrySource = true;
  return true;
}
