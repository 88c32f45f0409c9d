#pragma once

#include <string>
#include <string_view>

#include "image/Descriptor.h"

// A USB string descriptor inside the area: byte 2 bLength, byte 3 bDescriptorType, then the
// bLength - 2 characters as 8-bit bytes. One class serves every string type (1, 2, 3, 6, 7,
// 12); the type picks the name it goes by.
class CDescString : public CDescriptor {
 public:
  static constexpr size_t kMaxChars = 53;  // 56 bytes with bLength, type and a closing zero

  explicit CDescString(uint8_t type, uint8_t descriptorType = 3);

  bool Parse(CByteView bytes) override;
  const char* ClassName() const override;

  // The characters as 8-bit text.
  std::string Text() const { return std::string(m_chars, m_charCount); }
  uint8_t BLength() const { return m_bLength; }
  uint8_t DescriptorType() const { return m_descriptorType; }

  // Puts the characters in, bLength becoming their count + 2; false when they do not fit.
  bool SetString(std::string_view chars);

 protected:
  bool SerializeFields(std::span<uint8_t> out) override;

 private:
  uint8_t m_bLength = 2;
  uint8_t m_descriptorType = 3;
  char m_chars[kMaxChars + 1] = {};
  size_t m_charCount = 0;
};
