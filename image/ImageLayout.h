#pragma once

#include <cstdint>
#include <string>

// What the image code needs to know of the current controller: the values of its IC INI
// (section "Vendor Info M1", its ChipInfo and "Ic Name"), filled by the caller from the IC
// catalogue.
struct CImageLayout {
  uint32_t configAddress = 0;  // "ConfigAddress": where the configuration area lies
  uint32_t configSize = 0;     // "ConfigSize": room for a rebuilt area
  uint32_t tagAddress = 0;     // "TagAddress": where the tag 0xAA55 goes
  uint8_t chipInfo = 0xFF;     // "ChipInfo"
  std::string icName;          // "Ic Name"
};
