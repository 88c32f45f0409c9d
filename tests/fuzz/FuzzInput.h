#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

// The fuzzer's bytes taken from the front: selector bytes and lengths first, then the
// bytes that stand for what a file or a camera would give. Past the end every read gives 0.
class CFuzzInput {
 public:
  CFuzzInput(const uint8_t* data, size_t size) : m_bytes(data, size) {}

  uint8_t Byte() { return m_at < m_bytes.size() ? m_bytes[m_at++] : 0; }
  uint16_t Word() { return uint16_t(Byte() << 8 | Byte()); }
  std::span<const uint8_t> Take(size_t n) {
    n = std::min(n, m_bytes.size() - m_at);
    auto taken = m_bytes.subspan(m_at, n);
    m_at += n;
    return taken;
  }
  std::span<const uint8_t> Rest() { return Take(m_bytes.size() - m_at); }
  bool Empty() const { return m_at >= m_bytes.size(); }

 private:
  std::span<const uint8_t> m_bytes;
  size_t m_at = 0;
};

// A broken promise of the code under test: the fuzzer reports the input.
inline void FuzzCheck(bool condition) {
  if (!condition) std::abort();
}

inline std::string FuzzText(std::span<const uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}
