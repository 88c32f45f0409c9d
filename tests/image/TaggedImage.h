#pragma once

#include <cstdint>
#include <vector>

#include "image/ImageLayout.h"

// What the burn holds after a good insertion: the tag on flash images.
inline std::vector<uint8_t> Tagged(std::vector<uint8_t> image, const CImageLayout& layout) {
  if (layout.configAddress) {
    image[layout.configAddress] = 0x55;
    image[layout.tagAddress] = 0x55;
    image[layout.tagAddress + 1] = 0xAA;
  }
  return image;
}
