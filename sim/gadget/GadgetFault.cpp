/*
 * Turns one line of text, such as "stall class selector=2 skip=1", into a fault with its matcher.
 * The first word picks the effect; the words after it narrow the matching transfers or set
 * options, in any order. One unreadable word fails the whole parse with a message in `error`, and
 * `out` may then be partly filled.
 */
#include "sim/gadget/GadgetFault.h"

#include <cstdlib>
#include <sstream>
#include <vector>

#include "platform/SystemError.h"

namespace {

// Base 0 takes decimal, hex and octal: "16", "0x10" and "020" all give 16. Trailing characters
// fail, and `out` is written only on success.
bool ParseNumber(const std::string& text, uint32_t& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 0);
  if (*end != '\0' || value > 0xFFFFFFFFul) return false;
  out = uint32_t(value);
  return true;
}

// What the fault matches, word by word; unset parts match anything.
struct CMatch {
  std::optional<uint8_t> type;  // bmRequestType bits 5-6
  std::optional<bool> in;
  std::optional<uint8_t> request;
  std::optional<uint8_t> selector;
  std::optional<std::pair<uint8_t, uint8_t>> command;

  bool operator()(const CSimTransfer& t) const {
    if (type && (t.bmRequestType & 0x60) != *type) return false;
    if (in && bool(t.bmRequestType & 0x80) != *in) return false;
    if (request && t.bRequest != *request) return false;
    // The selector is compared for class requests only, so a vendor request never matches a fault
    // that names one.
    if (selector && (!t.IsClassRequest() || t.Selector() != *selector)) return false;
    if (command && (!t.isCommandBlock || t.command.cls != command->first ||
                    t.command.opcode != command->second))
      return false;
    return true;
  }
};

}  // namespace

bool ParseGadgetFault(std::string_view text, CGadgetFault& out, std::string& error) {
  std::istringstream words{std::string(text)};
  std::string kind;
  if (!(words >> kind)) {
    error = "empty fault";
    return false;
  }
  out = CGadgetFault{};
  if (kind == "stall") {
    out.fault.error = kSysGenFailure;
  } else if (kind == "timeout") {
    // CGadgetCamera::Handle holds a request that ends with this error for holdMs, so the host's
    // own wait expires.
    out.fault.error = kSysSemTimeout;
  } else if (kind == "not-ready") {
    out.fault.error = kSysNotReady;
  } else if (kind == "unplug") {
    out.fault.unplug = true;
  } else if (kind == "read-only") {
    // The control's GET_INFO answer loses its SET bit; the transfer itself succeeds.
    out.fault.count = 0;
    // An answer of 0x03 becomes 0x01: GET stays and SET goes.
    out.fault.alter = [](std::span<uint8_t> info) {
      if (!info.empty()) info[0] &= uint8_t(~0x02);
    };
  } else {
    error = "unknown fault \"" + kind + "\" (stall, timeout, not-ready, unplug or read-only)";
    return false;
  }
  CMatch match;
  for (std::string word; words >> word;) {
    const size_t eq = word.find('=');
    const std::string key = word.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
    uint32_t n = 0;
    bool ok = true;
    if (word == "standard" || word == "class" || word == "vendor") {
      match.type = word == "standard" ? 0x00 : word == "class" ? 0x20 : 0x40;
    } else if (word == "in" || word == "out") {
      match.in = word == "in";
    } else if (key == "request" && (ok = ParseNumber(value, n) && n <= 0xFF)) {
      // A number that is bad or out of range fails its own branch, matches no later key and ends
      // in the last else: request=300 is refused that way.
      match.request = uint8_t(n);
    } else if (key == "selector" && (ok = ParseNumber(value, n) && n <= 0xFF)) {
      match.selector = uint8_t(n);
    } else if (key == "command") {
      const size_t slash = value.find('/');
      uint32_t cls = 0, opcode = 0;
      ok = slash != std::string::npos && ParseNumber(value.substr(0, slash), cls) &&
           ParseNumber(value.substr(slash + 1), opcode) && cls <= 0xFF && opcode <= 0xFF;
      if (ok) match.command = {uint8_t(cls), uint8_t(opcode)};
    } else if (key == "camera" && (ok = ParseNumber(value, n) && n >= 1)) {
      // The text counts cameras from 1 and the field from 0; refusing camera=0 keeps the
      // subtraction from wrapping.
      out.camera = n - 1;
    } else if (key == "skip" && (ok = ParseNumber(value, n))) {
      out.fault.skip = n;
    } else if (key == "count" && (ok = ParseNumber(value, n))) {
      out.fault.count = n;
    } else if (key == "code") {
      // Tells code=none, which leaves out.code as it is, from a text with no code word.
      out.setsCode = true;
      ok = value == "none" || (ParseNumber(value, n) && n <= 0xFF);
      if (ok && value != "none") out.code = uint8_t(n);
    } else {
      ok = false;
    }
    if (!ok) {
      error = "cannot read \"" + word + "\" in fault \"" + std::string(text) + "\"";
      return false;
    }
  }
  // Set after the words, so it wins over a request= among them: the alteration only makes sense on
  // this answer.
  if (kind == "read-only") match.request = 0x86;  // GET_INFO
  out.fault.match = match;
  return true;
}
