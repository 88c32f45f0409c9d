#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The image members of the station's image record: the loaded firmware image and what was
// read from it. The device members (identity read from the camera, port, parent) are kept
// beside these by the device layer.
struct CImageRecord {
  std::string imagePath;
  std::vector<uint8_t> image;
  // A private copy made at loading; the OTP download replaces it by each section it writes.
  std::vector<uint8_t> copy;
  std::vector<uint8_t> readBack;

  // Offset of the configuration area in the parsed buffer; none when no area was found.
  std::optional<uint32_t> parseResult;
  uint8_t chipId = 0xFF;
  uint8_t configAtStart = 0;
  uint32_t configPageStart = 0;
  uint32_t configPageLength = 0;

  // Identity texts read from the image; empty when absent.
  std::string string1;           // descriptor type 1
  std::string string3;           // descriptor type 3
  std::string vidPidText;        // "VID_%04X&PID_%04X"
  std::string revText;           // "%04x"
  std::string string7;           // descriptor type 7
  std::string codeVersionText;   // "0x%02X%02X%02X%02X%02X"
  std::string cacheVersionText;  // "0x%02X-%02X%02X-%02X%02X", descriptor type 39
};
