/*
 * Gives the fixed-length descriptors one shared Parse and SerializeFields, which handle header and
 * length, while each class only maps its fields to byte offsets through ReadFields and
 * WriteFields. Offsets count from the start of the descriptor, so fields begin at 2.
 */
#include "image/DescFixedFields.h"

#include <algorithm>

bool CDescFixedLength::Parse(CByteView bytes) {
  // The extended form is refused because the fields are expected right after a 2-byte header. For
  // a fixed length of 8, a source of 7 is refused and one of 10 is carried.
  if (!ReadHeader(bytes) || m_extended || m_length < m_fixedLength) return false;
  ReadFields(bytes.Data());
  m_carrySource = (m_length != m_fixedLength);
  return true;
}

bool CDescFixedLength::SerializeFields(std::span<uint8_t> out) {
  if (!WriteHeader(out, m_fixedLength, m_fixedType)) return false;
  // Bytes that a class does not write go out as 0.
  std::fill(out.begin() + 2, out.begin() + m_fixedLength, 0);
  WriteFields(out.data());
  return true;
}

void CDescVIDPID::ReadFields(const uint8_t* d) {
  m_vid = GetU16(d + 2);
  m_pid = GetU16(d + 4);
  m_rev = GetU16(d + 6);
}

void CDescVIDPID::WriteFields(uint8_t* d) const {
  PutU16(d + 2, m_vid);
  PutU16(d + 4, m_pid);
  PutU16(d + 6, m_rev);
}

void CDescHWAPVersion::ReadFields(const uint8_t* d) {
  m_modelCode = GetU16(d + 2);
  m_secondWord = GetU16(d + 4);
}

void CDescHWAPVersion::WriteFields(uint8_t* d) const {
  PutU16(d + 2, m_modelCode);
  PutU16(d + 4, m_secondWord);
}

void CDescCRC::ReadFields(const uint8_t* d) {
  m_areaSum = GetU32(d + 2);
  m_codeSum = GetU32(d + 6);
}

void CDescCRC::WriteFields(uint8_t* d) const {
  PutU32(d + 2, m_areaSum);
  PutU32(d + 6, m_codeSum);
}

CDescSysConfig::CDescSysConfig() : CDescFixedLength(kDescSysConfig, 12) {
  static constexpr uint8_t kDefault[12] = {0,    0,    0x80, 0xFC, 0x0A, 0x7F,
                                           0x15, 0x28, 0x03, 0x00, 0x00, 0x10};
  // The array is laid out like a descriptor, so its first two bytes only stand in for the header
  // and are not read.
  ReadFields(kDefault);
}

void CDescSysConfig::ReadFields(const uint8_t* d) {
  m_b2 = d[2];
  m_b3 = d[3];
  m_b4 = d[4];
  m_w5 = GetU16(d + 5);
  m_b7 = d[7];
  m_b8 = d[8];
  // A byte of 0xB3 gives m_flagA true and m_valueP 3, and is written back as 0x83.
  m_flagA = d[9] & 0x80;
  m_valueP = d[9] & 0x0F;
  m_flagB = d[10] & 0x80;
  m_flagC = d[10] & 0x40;
  m_valueQ = d[10] & 0x0F;
  m_b11 = d[11];
}

void CDescSysConfig::WriteFields(uint8_t* d) const {
  d[2] = m_b2;
  d[3] = m_b3;
  d[4] = m_b4;
  PutU16(d + 5, m_w5);
  d[7] = m_b7;
  d[8] = m_b8;
  // The bits between the flags and the values are reserved and always go out as 0.
  d[9] = static_cast<uint8_t>((m_flagA ? 0x80 : 0) | (m_valueP & 0x0F));
  d[10] = static_cast<uint8_t>((m_flagB ? 0x80 : 0) | (m_flagC ? 0x40 : 0) | (m_valueQ & 0x0F));
  d[11] = m_b11;
}
