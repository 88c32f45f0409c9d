#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

// Bounds-checked access to image bytes. Every offset and length read from an image comes from
// outside the program, so each read and write asks first whether the bytes are really there;
// the arithmetic is done in size_t, whose range holds any sum of two 32-bit values.

inline bool FitsIn(size_t offset, size_t length, size_t size) {
  return offset <= size && length <= size - offset;
}

// Unchecked little-endian reads, for bytes a caller already knows are there.
inline uint16_t GetU16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

inline uint32_t GetU32(const uint8_t* at) { return GetU16(at) | (uint32_t{GetU16(at + 2)} << 16); }

class CByteView {
 public:
  CByteView() = default;
  CByteView(const uint8_t* data, size_t size) : m_data(data), m_size(data ? size : 0) {}
  CByteView(std::span<const uint8_t> bytes) : CByteView(bytes.data(), bytes.size()) {}

  const uint8_t* Data() const { return m_data; }
  size_t Size() const { return m_size; }
  bool Has(size_t offset, size_t length) const { return FitsIn(offset, length, m_size); }

  // Callers check Has() first; out-of-range reads answer 0 rather than touch other memory.
  uint8_t U8(size_t offset) const { return Has(offset, 1) ? m_data[offset] : 0; }
  uint16_t U16(size_t offset) const { return Has(offset, 2) ? GetU16(m_data + offset) : 0; }
  uint32_t U32(size_t offset) const { return Has(offset, 4) ? GetU32(m_data + offset) : 0; }
  // The bytes [offset, offset + length), or an empty view when they are not all there.
  CByteView Sub(size_t offset, size_t length) const {
    return Has(offset, length) ? CByteView(m_data + offset, length) : CByteView();
  }
  std::span<const uint8_t> Span() const { return {m_data, m_size}; }

 private:
  const uint8_t* m_data = nullptr;
  size_t m_size = 0;
};

inline void PutU16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

inline void PutU32(uint8_t* at, uint32_t value) {
  PutU16(at, static_cast<uint16_t>(value));
  PutU16(at + 2, static_cast<uint16_t>(value >> 16));
}
