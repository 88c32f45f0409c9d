/*
 * Parse checks a template and records where its counter field lies; CounterOf and Format then
 * convert between serial number and counter by those positions. Format copies the prefix and
 * suffix from the template, while CounterOf does not compare them with the serial's own.
 */
#include "units/SerialTemplate.h"

namespace {

// 10^18 - 1 still fits the 64-bit counter.
constexpr size_t kMaxCounterWidth = 18;

}  // namespace

CSerialTemplate::CSerialTemplate(std::string text, size_t first, size_t last)
    : m_text(std::move(text)), m_first(first), m_last(last), m_limit(1) {
  for (size_t i = 0; i < Width(); ++i) m_limit *= 10;
}

std::optional<CSerialTemplate> CSerialTemplate::Parse(std::string_view text, std::string* why) {
  const std::string quoted = "the template \"" + std::string(text) + "\" of serial number.txt";
  const size_t first = text.find('*');
  if (first == std::string_view::npos) {
    if (why)
      *why = quoted +
             " has no counter field (no \"*\"), so every burn would get the same "
             "serial number";
    return std::nullopt;
  }
  if (first == 0) {
    if (why)
      *why = quoted +
             " begins with its counter field: a serial number needs a prefix "
             "before the first \"*\"";
    return std::nullopt;
  }
  const size_t last = text.rfind('*');
  if (last - first + 1 > kMaxCounterWidth) {
    if (why) *why = quoted + " has a counter field wider than 18 digits";
    return std::nullopt;
  }
  return CSerialTemplate(std::string(text), first, last);
}

uint64_t CSerialTemplate::CounterOf(std::string_view serial) const {
  // With "LC-*****", "LC-00041" is cut to "00041" and gives 41. A digit lost, as in "LC-0041",
  // shifts the field to "-0041", which starts with no digit and gives 0.
  std::string_view field = serial.substr(0, m_last + 1);
  if (field.size() > Width()) field.remove_prefix(field.size() - Width());
  uint64_t n = 0;
  for (char c : field) {
    if (c < '0' || c > '9') break;
    n = n * 10 + uint64_t(c - '0');
  }
  return n;
}

std::string CSerialTemplate::Format(uint64_t counter) const {
  const std::string digits = std::to_string(counter);
  std::string serial = m_text.substr(0, m_first);
  // A counter at the limit is not cut but lengthens the serial: five places and 100000 give six
  // digits, hence the caller's check against Limit().
  if (digits.size() < Width()) serial.append(Width() - digits.size(), '0');
  serial += digits;
  serial += m_text.substr(m_last + 1);
  return serial;
}
