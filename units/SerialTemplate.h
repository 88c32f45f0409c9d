#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The template of "serial number.txt" (its line 1): a prefix, the counter field from the first
// to the last "*" (whatever stands between them belongs to the field), and a suffix.
class CSerialTemplate {
 public:
  // The template, or nullopt with the cause in why: a template without a counter field, one
  // that begins with its field (a serial number needs a prefix), or a field wider than the
  // counter holds.
  static std::optional<CSerialTemplate> Parse(std::string_view text, std::string* why = nullptr);

  const std::string& Text() const { return m_text; }
  size_t Width() const { return m_last - m_first + 1; }
  // 10 to the power of the width: the first counter that no longer fits the field.
  uint64_t Limit() const { return m_limit; }

  // The counter that a serial number laid out like the template carries: of its first
  // (last "*" + 1) characters the last width ones, read as their leading decimal digits (0
  // when they start with none), so that a damaged line repairs itself on the next write.
  uint64_t CounterOf(std::string_view serial) const;

  // The serial number with the counter zero-padded to the field's width; counter < Limit().
  std::string Format(uint64_t counter) const;

 private:
  CSerialTemplate(std::string text, size_t first, size_t last);

  std::string m_text;
  size_t m_first;
  size_t m_last;
  uint64_t m_limit;
};
