/*
 * Turns bytes already read from the camera into display texts and small lookup results, with no
 * device access of its own. The status record goes through ActiveCodeBlock first, and the offset
 * and format found there decide which bytes FirmwareVersionTexts prints. The remaining functions
 * work on single values and do not depend on the record; an unlisted memory code gives "N/A" and
 * an unlisted controller an empty address list.
 */
#include "device/DevInfoFormat.h"

#include <cstdio>

namespace {

template <typename... Args>
std::string Format(const char* format, Args... args) {
  // snprintf cuts anything past 63 characters; the longest text built here, of the form
  // VID_1234&PID_5678&REV_9ABC, has 26.
  char text[64];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// Low byte first: bytes 0x34, 0x12 give 0x1234.
unsigned Word(DevStatusRecord status, size_t at) { return status[at] | (status[at + 1] << 8); }

}  // namespace

CActiveCodeBlock ActiveCodeBlock(DevStatusRecord status) {
  const uint8_t first = status[64] & 0x0F;
  const uint8_t second = status[72] & 0x0F;
  CActiveCodeBlock block;
  // Block 72 is taken only when the low nibble at 64 is 0 and the one at 72 is neither 0 nor 0x0B;
  // two zero nibbles therefore stay with block 64.
  block.offset = (first != 0 || second == 0 || second == 0x0B) ? 64 : 72;
  block.mode = status[block.offset] & 0x0F;
  block.format = status[block.offset] >> 4;
  return block;
}

CFirmwareVersionTexts FirmwareVersionTexts(DevStatusRecord status) {
  const CActiveCodeBlock block = ActiveCodeBlock(status);
  CFirmwareVersionTexts texts;
  if (block.format == 2) {
    texts.first = Format("0x%02X%02X-%02X%02X", status[77], status[76], status[79], status[78]);
  } else if (block.format == 3) {
    texts.first = Format("%01X.%01X%02X.%04X-%04X.%04X", status[79] >> 4, status[79] & 0x0F,
                         status[78], Word(status, 76), Word(status, 82), Word(status, 80));
  } else {
    const size_t b = block.offset;  // 64 or 72: bytes 67, 68, 70 or 75, 76, 78
    // Printed low byte first below, so stored bytes 0x34, 0x12 appear as 3412.
    const unsigned version = Word(status, b + 6);
    texts.first = Format("0x%02X-%02X%02X-%02X%02X", status[b + 3], version & 0xFF, version >> 8,
                         status[5], status[4]);
    const unsigned build = Word(status, b + 4);
    texts.second = Format("0x%02X-%02X%02X-%02X%02X", status[b + 3], build & 0xFF, build >> 8,
                          version & 0xFF, version >> 8);
  }
  return texts;
}

std::string VidPidText(uint16_t vid, uint16_t pid) { return Format("VID_%04X&PID_%04X", vid, pid); }

std::string VidPidRevText(uint16_t vid, uint16_t pid, uint16_t rev) {
  return Format("VID_%04X&PID_%04X&REV_%04X", vid, pid, rev);
}

std::string MemoryPartText(int32_t memoryTypeCode, size_t imageSize) {
  switch (memoryTypeCode & 0xFF) {
    case 0:
      return imageSize == 0x10000 ? "SPI_SF_MX25L512" : "SPI_SF_MLX128";
    case 2:
    case 3:
      return "I2C_EEP_CAT24C64";
    case 4:
      return "MTP";
    case 6:
      return "OTP";
    default:
      return "N/A";
  }
}

std::string UsbSpeedText(uint8_t linkState, uint8_t highSpeedBits) {
  if (linkState == 1) return "Usb Speed: Super Speed";
  // Bit 0 of the second byte counts only while linkState is 0; a linkState of 2, for example,
  // gives "N/A".
  if (linkState != 0) return "N/A";
  return (highSpeedBits & 1) ? "Usb Speed: High Speed" : "Usb Speed: Full Speed";
}

std::vector<uint32_t> ConfigMarkerAddresses(uint8_t chipInfo) {
  switch (chipInfo) {
    case 2:
    case 8:
    case 9:
    case 11:
    case 12:
    case 13:
    case 16:
      return {0xF03E};
    case 18:
    case 20:
      return {0xF03E, 0x1F03E};
    case 6:
      return {0xE03E};
    case 10:
      return {0x1C03E};
    case 15:
      return {0x1F03E};
    default:
      return {};
  }
}
