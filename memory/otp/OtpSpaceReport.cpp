/*
 * Works out used and free OTP space from the last block record with a known flag, and from that
 * how often an image still fits. Blocks are appended, so that record's end is the space used;
 * failed blocks count too. A table that is too short is treated as empty.
 */
#include "memory/otp/OtpSpaceReport.h"

#include <algorithm>
#include <cstdio>

#include "memory/otp/OtpMap.h"

COtpSpace OtpSpaceReport(std::span<const uint8_t> vdTable, uint32_t imageSize) {
  COtpSpace space;
  auto record = [&](uint32_t n) { return vdTable.subspan(kVdRecordSize * n, kVdRecordSize); };
  int lastUsed = -1;
  if (vdTable.size() >= kVdTableSize) {
    for (int n = kVdRecordCount - 1; n >= 0 && lastUsed < 0; --n) {
      uint8_t flag = record(n)[4];
      if (flag == kVdFlagCode || flag == kVdFlagConfig || flag == kVdFlagFailed) lastUsed = n;
    }
  }
  uint32_t freeRecords = kVdRecordCount;
  if (lastUsed >= 0) {
    auto r = record(lastUsed);
    space.used = int32_t((uint32_t(r[0]) << 8 | r[1]) + (uint32_t(r[2]) << 8 | r[3]));
    freeRecords = 0;
    for (uint32_t n = lastUsed + 1; n < kVdRecordCount; ++n) {
      auto f = record(n);
      if (std::all_of(f.begin(), f.end(), [](uint8_t b) { return b == 0; })) ++freeRecords;
    }
  }
  space.free = std::max<int32_t>(0, int32_t(kOtpDataAreaSize) - space.used);
  if (imageSize != 0) {
    // Space and empty records both limit the count. A last block at 0x2000 of length 0x1000 leaves
    // 16224 - 12288 = 3936 bytes, so a 1024-byte image fits 3 times if three records are free.
    space.remainingTimes =
        int32_t(std::min<uint32_t>(uint32_t(space.free) / imageSize, freeRecords));
  }
  char text[160];
  if (imageSize != 0) {
    std::snprintf(text, sizeof text,
                  "Used OTP Space: %0.2f KB Free OTP Space: %0.2f KB Remaining Programmable "
                  "Times: %d.",
                  space.used / 1024.0, space.free / 1024.0, space.remainingTimes);
  } else {
    std::snprintf(text, sizeof text, "Used OTP Space: %0.2f KB, Remain OTP Space: %0.2f KB.",
                  space.used / 1024.0, space.free / 1024.0);
  }
  space.text = text;
  return space;
}
