#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

// What the storage holds where no tag marks its code valid.
inline constexpr uint8_t kUntaggedByte = 0xFF;

// The tag that marks stored code valid goes out as 0xFF with the data and is written only
// after the read-back compare, so an interrupted update never leaves code that looks valid.
// This keeps the image's tag bytes aside for the data write; the image gets them back when
// Restore() is called or the holder goes, on every way out.
template <size_t N>
class CHeldBackTag {
 public:
  CHeldBackTag(std::span<uint8_t> image, uint32_t address)
      : m_image(image), m_address(address), m_fits(uint64_t(address) + N <= image.size()) {
    if (!m_fits) return;
    std::copy_n(image.begin() + address, N, m_tag.begin());
    std::fill_n(image.begin() + address, N, kUntaggedByte);
  }
  ~CHeldBackTag() { Restore(); }
  CHeldBackTag(const CHeldBackTag&) = delete;
  CHeldBackTag& operator=(const CHeldBackTag&) = delete;

  // False when the tag lies outside the image: nothing is held back.
  bool Fits() const { return m_fits; }
  std::span<const uint8_t, N> Tag() const { return m_tag; }
  void Restore() {
    if (m_fits) std::copy(m_tag.begin(), m_tag.end(), m_image.begin() + m_address);
  }

 private:
  std::span<uint8_t> m_image;
  uint32_t m_address;
  bool m_fits;
  std::array<uint8_t, N> m_tag{};
};
