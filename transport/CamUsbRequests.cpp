/*
 * Reads a camera's USB descriptors and strings and judges from the raw bytes whether the device is
 * a video-class camera and whether it has a bulk endpoint. The read functions return 0 or a system
 * error and leave the output empty when they refuse or fail early. The two checks work only on
 * bytes already read and share one bounded walk, which hands them one descriptor at a time.
 */
#include "transport/CamUsbRequests.h"

#include <algorithm>

#include "platform/SystemError.h"
#include "transport/UsbRequests.h"

namespace {
// A lone surrogate is not filtered and comes out as three bytes. 0x20AC takes the third branch and
// becomes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Walks the descriptors of a configuration: each starts with its length; a length below 2
// advances by 2, and no descriptor reaching past the total length is looked at.
template <typename Fn>
void WalkDescriptors(const std::vector<uint8_t>& config, Fn&& fn) {
  if (config.size() < 4) return;
  // The smaller of the claimed and the real size bounds the walk, so a wrong total length cannot
  // lead past the vector.
  const size_t total = std::min<size_t>(config.size(), config[2] | config[3] << 8);
  size_t pos = 0;
  while (pos + 2 <= total) {
    const size_t len = config[pos];
    if (len < 2) {
      pos += 2;
      continue;
    }
    if (pos + len > total) break;
    // The callback may rely on two bytes only; for later ones it checks len itself. Returning
    // false ends the walk.
    if (!fn(&config[pos], len)) return;
    pos += len;
  }
}
}  // namespace

uint32_t CamReadDeviceDescriptor(IUsbDevice& usb, std::vector<uint8_t>& out) {
  out.assign(18, 0);
  const uint32_t error = GetDeviceDescriptor(usb, out.data());
  if (error != 0) out.clear();
  return error;
}

uint32_t CamReadConfigDescriptor(IUsbDevice& usb, std::vector<uint8_t>& out) {
  out.clear();
  return ReadConfigurationDescriptor(usb, &out);
}

uint32_t CamReadString(IUsbDevice& usb, uint8_t index, uint16_t language, std::string& out) {
  out.clear();
  // String 0 holds the list of language IDs in USB, not text.
  if (index == 0) return kSysInvalidParameter;
  uint8_t buf[255] = {};
  const uint32_t error = GetStringDescriptor(usb, buf, sizeof buf, index, language);
  if (error != 0) return error;
  if (buf[0] < 2 || buf[1] != 3) return kSysGenFailure;
  const size_t len = buf[0];
  for (size_t i = 2; i + 1 < len; i += 2) {
    uint32_t c = buf[i] | buf[i + 1] << 8;
    // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < len) {
      const uint32_t low = buf[i + 2] | buf[i + 3] << 8;
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    AppendUtf8(out, c);
  }
  return 0;
}

bool IsUvcFunction(const std::vector<uint8_t>& device, const std::vector<uint8_t>& config) {
  if (device.size() < 18 || device[4] != 0xEF || device[5] != 0x02 || device[6] != 0x01)
    return false;
  bool haveAssociation = false;
  uint8_t firstInterface = 0;
  uint8_t interfaceCount = 0;
  uint32_t videoInterfaces = 0;
  bool haveControl = false;
  bool haveHeader = false;
  bool afterControl = false;
  WalkDescriptors(config, [&](const uint8_t* d, size_t len) {
    const uint8_t type = d[1];
    if (!haveAssociation) {
      if (type == 11 && len >= 6 && d[4] == 14 && d[5] == 3) {
        haveAssociation = true;
        firstInterface = d[2];
        interfaceCount = d[3];
      }
      return true;
    }
    if (type == 4 && len >= 7) {
      afterControl = false;
      if (d[5] == 14) {
        // Counts descriptors, so alternate settings of one interface count again; hence the final
        // test is "at least".
        ++videoInterfaces;
        if (d[2] == firstInterface && d[6] == 1 && !haveControl) {
          haveControl = true;
          afterControl = true;
        }
      }
    } else if (type == 0x24 && len >= 3 && afterControl && d[2] == 1) {
      haveHeader = true;
    }
    return true;
  });
  return haveAssociation && haveControl && haveHeader && videoInterfaces >= interfaceCount;
}

bool HasBulkEndpoint(const std::vector<uint8_t>& config) {
  bool found = false;
  WalkDescriptors(config, [&](const uint8_t* d, size_t len) {
    if (d[1] == 5 && len >= 4 && (d[3] & 0x03) == 2) found = true;
    return !found;
  });
  return found;
}
