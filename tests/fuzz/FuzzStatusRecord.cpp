// The camera's 104-byte status record over arbitrary bytes: which code block describes the
// running code, and the firmware version texts made from it. Past the record, two bytes give
// the USB speed registers and one the memory type code.

#include <array>
#include <cstring>

#include "device/DevInfoFormat.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/FuzzTargets.h"

int FuzzStatusRecord(const uint8_t* data, size_t size) {
  CFuzzInput in(data, size);
  std::array<uint8_t, kDevStatusSize> status{};
  const auto record = in.Take(kDevStatusSize);
  std::memcpy(status.data(), record.data(), record.size());

  const CActiveCodeBlock block = ActiveCodeBlock(DevStatusRecord(status));
  FuzzCheck(block.offset == 64 || block.offset == 72);
  FuzzCheck(block.mode <= 0x0F && block.format <= 0x0F);
  const CFirmwareVersionTexts texts = FirmwareVersionTexts(DevStatusRecord(status));
  FuzzCheck(!texts.first.empty() && texts.first.size() < 40);
  FuzzCheck(texts.second.has_value() == (block.format != 2 && block.format != 3));

  const uint8_t linkState = in.Byte(), highSpeed = in.Byte();
  UsbSpeedText(linkState, highSpeed);
  MemoryPartText(int8_t(in.Byte()), size);
  ConfigMarkerAddresses(status[0]);
  return 0;
}

std::vector<std::vector<uint8_t>> StatusRecordSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  for (uint8_t first : {0x11, 0x21, 0x31, 0x00}) {
    for (uint8_t second : {0x00, 0x0B, 0x21}) {
      std::vector<uint8_t> seed(kDevStatusSize + 3, 0);
      for (size_t i = 0; i < kDevStatusSize; ++i) seed[i] = uint8_t(i * 7);
      seed[64] = first;
      seed[72] = second;
      seed[kDevStatusSize] = 0x03;
      seed[kDevStatusSize + 1] = 0x80;
      seed[kDevStatusSize + 2] = 2;
      seeds.push_back(std::move(seed));
    }
  }
  return seeds;
}
