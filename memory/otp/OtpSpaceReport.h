#pragma once

#include <cstdint>
#include <span>
#include <string>

// How much of the OTP's data area the block records say is taken, and how many more images
// of a given size fit.
struct COtpSpace {
  int32_t used = 0;
  int32_t free = 0;
  int32_t remainingTimes = 0;
  std::string text;
};

// From the 80 bytes of the block-record table; an image size of 0 means no image is loaded.
COtpSpace OtpSpaceReport(std::span<const uint8_t> vdTable, uint32_t imageSize);
