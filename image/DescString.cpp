/*
 * Holds one string descriptor as raw character bytes, filled by Parse or SetString and written by
 * SerializeFields. Both ways in keep m_bLength equal to the character count plus 2 and put a zero
 * after the last character.
 */
#include "image/DescString.h"

#include <algorithm>

CDescString::CDescString(uint8_t type, uint8_t descriptorType) : m_descriptorType(descriptorType) {
  m_type = type;
}

const char* CDescString::ClassName() const {
  switch (m_type) {
    case 1:
      return "CDescStringManu";
    case 2:
      return "CDescStringProd";
    case 3:
      return "CDescStringSN";
    case 6:
      return "CDescStringUBistName";
    case 7:
      return "CDescStringIAD";
    case 12:
      return "CDescStringIRIAD";
    default:
      return "CDescString";
  }
}

bool CDescString::Parse(CByteView bytes) {
  if (!ReadHeader(bytes) || m_extended || m_length < 4) return false;
  // This byte counts itself, the type byte and the characters, but not the 2-byte header: a value
  // of 10 means 8 characters and needs a descriptor of at least 12.
  const uint8_t bLength = bytes.U8(2);
  // The characters must lie inside the descriptor and fit the object's storage.
  if (bLength < 2 || bLength + 2u > m_length || bLength - 2u > kMaxChars) return false;
  m_bLength = bLength;
  m_descriptorType = bytes.U8(3);
  m_charCount = bLength - 2u;
  std::copy_n(bytes.Data() + 4, m_charCount, m_chars);
  m_chars[m_charCount] = 0;
  // Bytes after the characters are not the string's: keep them by writing the source back.
  m_carrySource = (bLength + 2u != m_length);
  return true;
}

bool CDescString::SetString(std::string_view chars) {
  if (chars.size() > kMaxChars) return false;
  std::copy(chars.begin(), chars.end(), m_chars);
  m_charCount = chars.size();
  m_chars[m_charCount] = 0;
  // Fits the byte only while kMaxChars is at most 253.
  m_bLength = static_cast<uint8_t>(m_charCount + 2);
  Modified();
  return true;
}

bool CDescString::SerializeFields(std::span<uint8_t> out) {
  const size_t total = m_charCount + 4;
  if (!WriteHeader(out, total, m_type)) return false;
  out[2] = m_bLength;
  out[3] = m_descriptorType;
  std::copy_n(m_chars, m_charCount, out.begin() + 4);
  return true;
}
