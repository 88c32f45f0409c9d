#include "transport/CamUsbRequests.h"

#include <algorithm>

#include "platform/SystemError.h"

namespace {
constexpr uint8_t kStandardIn = 0x80;
constexpr uint8_t kGetDescriptor = 0x06;
constexpr uint8_t kVendorIn = 0xC0;
constexpr uint8_t kVendorOut = 0x40;

uint32_t GetDescriptor(IUsbDevice& usb, uint8_t type, uint8_t index, uint16_t language,
                       uint8_t* data, uint16_t length, uint32_t& transferred) {
  const TransferResult r =
      usb.ControlTransfer(kStandardIn, kGetDescriptor, static_cast<uint16_t>(type << 8 | index),
                          language, data, length, kCamUsbTimeoutMs);
  transferred = r.transferred;
  return r.error;
}

// The range form of the second-generation requests: address bits 16-19 and length bits
// 16-19 in the value, address bits 0-15 in the index.
uint16_t RangeValue(uint32_t addr, uint32_t len) {
  return static_cast<uint16_t>(((addr >> 16) & 0xF) << 8 | ((len >> 16) & 0xF) << 12);
}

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
  const size_t total = std::min<size_t>(config.size(), config[2] | config[3] << 8);
  size_t pos = 0;
  while (pos + 2 <= total) {
    const size_t len = config[pos];
    if (len < 2) {
      pos += 2;
      continue;
    }
    if (pos + len > total) break;
    if (!fn(&config[pos], len)) return;
    pos += len;
  }
}
}  // namespace

uint32_t CamReadDeviceDescriptor(IUsbDevice& usb, std::vector<uint8_t>& out) {
  out.assign(18, 0);
  uint32_t got = 0;
  uint32_t error = GetDescriptor(usb, 1, 0, 0, out.data(), 18, got);
  if (error == 0 && got < 18) error = kSysGenFailure;
  if (error != 0) out.clear();
  return error;
}

uint32_t CamReadConfigDescriptor(IUsbDevice& usb, std::vector<uint8_t>& out) {
  out.assign(9, 0);
  uint32_t got = 0;
  uint32_t error = GetDescriptor(usb, 2, 0, 0, out.data(), 9, got);
  if (error == 0 && got < 9) error = kSysGenFailure;
  if (error == 0) {
    const uint16_t total = static_cast<uint16_t>(out[2] | out[3] << 8);
    if (total < 9) {
      error = kSysGenFailure;
    } else {
      out.assign(total, 0);
      error = GetDescriptor(usb, 2, 0, 0, out.data(), total, got);
      if (error == 0 && got < total) error = kSysGenFailure;
    }
  }
  if (error != 0) out.clear();
  return error;
}

uint32_t CamReadString(IUsbDevice& usb, uint8_t index, uint16_t language, std::string& out) {
  out.clear();
  if (index == 0) return kSysInvalidParameter;
  uint8_t buf[255] = {};
  uint32_t got = 0;
  const uint32_t error = GetDescriptor(usb, 3, index, language, buf, sizeof buf, got);
  if (error != 0) return error;
  if (got < 2 || buf[1] != 3) return kSysGenFailure;
  const size_t len = std::min<size_t>(got, buf[0]);
  for (size_t i = 2; i + 1 < len; i += 2) {
    uint32_t c = buf[i] | buf[i + 1] << 8;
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

uint32_t CamVendorRequest(IUsbDevice& usb, uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue,
                          uint16_t wIndex, uint8_t* data, uint16_t length) {
  return usb
      .ControlTransfer(bmRequestType, bRequest, wValue, wIndex, data, length, kCamUsbTimeoutMs)
      .error;
}

uint32_t CamV2GetDevStatus(IUsbDevice& usb, uint32_t first, uint8_t* buf, uint32_t len) {
  for (uint32_t done = 0; done < len; done += 8, ++first) {
    uint8_t block[8] = {};
    const uint32_t error =
        CamVendorRequest(usb, kVendorIn, 0x07, static_cast<uint16_t>(first & 0xFF), 0, block, 8);
    if (error != 0) return error;
    std::copy_n(block, std::min<uint32_t>(8, len - done), buf + done);
  }
  return 0;
}

uint32_t CamV2ReadMem(IUsbDevice& usb, uint32_t addr, uint8_t* buf, uint16_t len) {
  return CamVendorRequest(usb, kVendorIn, 0x25, RangeValue(addr, len),
                          static_cast<uint16_t>(addr & 0xFFFF), buf, len);
}

uint32_t CamV2WriteMem(IUsbDevice& usb, uint32_t addr, const uint8_t* buf, uint16_t len) {
  return CamVendorRequest(usb, kVendorOut, 0x24, RangeValue(addr, len),
                          static_cast<uint16_t>(addr & 0xFFFF), const_cast<uint8_t*>(buf), len);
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
