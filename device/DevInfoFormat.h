#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The pieces of the device information texts that follow from bytes read from the camera.

inline constexpr size_t kDevStatusSize = 104;
using DevStatusRecord = std::span<const uint8_t, kDevStatusSize>;

// The status record carries two code blocks, at bytes 64 and 72; one of them describes the
// code that runs.
struct CActiveCodeBlock {
  uint32_t offset = 64;  // 64 or 72
  uint8_t mode = 0;      // 1: vendor code (cache mode); anything else: ROM code
  uint8_t format = 0;    // the version format
};
CActiveCodeBlock ActiveCodeBlock(DevStatusRecord status);

struct CFirmwareVersionTexts {
  std::string first;
  std::optional<std::string> second;  // only the plain format carries a second text
};
CFirmwareVersionTexts FirmwareVersionTexts(DevStatusRecord status);

std::string VidPidText(uint16_t vid, uint16_t pid);
std::string VidPidRevText(uint16_t vid, uint16_t pid, uint16_t rev);

// By memory type code; a flash part by the image size.
std::string MemoryPartText(int32_t memoryTypeCode, size_t imageSize);

// From the byte at 0xFC02 and the byte at 0xFA01 of controller memory.
std::string UsbSpeedText(uint8_t linkState, uint8_t highSpeedBits);
// Only these controllers tell their USB speed.
inline bool ReportsUsbSpeed(uint8_t chipInfo) { return chipInfo == 10 || chipInfo == 15; }

// The storage addresses where a controller keeps the 0x55, 0xAA marker of a valid
// configuration, tried in order; none for a controller without the marker.
std::vector<uint32_t> ConfigMarkerAddresses(uint8_t chipInfo);
