/*
 * Builds the starting inputs of the configuration-area fuzz target, each made of two leading bytes
 * followed by the bytes of one area. A loop first makes one broad area per listed chip, with
 * strings, ids, cache code and a code block. The add helper then puts hand-made edge cases behind
 * them, each with its own leading bytes.
 */
#include "tests/fuzz/FuzzSeeds.h"

#include "image/ChipModels.h"
#include "image/ImageBuilder.h"

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  const CImageLayout area{0, 8192, 0, 0, ""};
  const uint8_t chips[] = {0, 1, 2, 3, 5, 6, 7, 17, 19, 21};
  for (uint8_t chip : chips) {
    CImageBuilder b(area, chip);
    b.HwVersion(ModelCodeOfChip(chip), 0x1060)
        .EepInfo(1)
        .String(1, "Maker")
        .String(3, "SN01")
        .VidPid(0x2E1A, 0x1234, 0x0100)
        .Descriptor(5, std::vector<uint8_t>(10, 0x5A))
        .Descriptor(61, std::vector<uint8_t>(15, 0x20))
        .Descriptor(56, std::vector<uint8_t>(30, 0x56))
        .SmallCache(std::vector<uint8_t>(260, 0x39), chip == 7 ? 5 : 0,
                    chip == 7 ? std::optional<size_t>(16) : std::nullopt)
        .ConfigBlock(std::vector<uint8_t>(40, 0x26))
        .Descriptor(22, std::vector<uint8_t>(12, 0x22))
        .CodeBlock(std::vector<uint8_t>(64, 0xC0));
    if (ChipHasChecksum(chip)) b.Checksum();
    // The low bits carry the chip: 6 gives 0x16 and 3 gives 0xA3. Chip 17 has bit 4 set already,
    // so it gives 0xB1.
    std::vector<uint8_t> seed = {uint8_t(chip | (chip & 1 ? 0xA0 : 0x10)), 24};
    const auto bytes = b.Area();
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    seeds.push_back(std::move(seed));
  }

  // Areas that the walk must read to their total length: a descriptor its class refuses under a
  // count of 0, 1023-byte descriptors in the 2-byte form, and a flash area whose rebuild ends
  // right at a tag inside its room (byte 1 0x40 | 8: the tag 64 bytes in).
  auto add = [&](uint8_t pick, uint8_t tune, const CImageBuilder& b) {
    std::vector<uint8_t> seed = {pick, tune};
    const auto bytes = b.Area();
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    seeds.push_back(std::move(seed));
  };
  // The length byte says 6 and six bytes are there, so a walk can still step over the refused
  // descriptor to the next string.
  const std::vector<uint8_t> shortVidPid = {6, 4, 1, 2, 3, 4};
  std::vector<uint8_t> type56(1023, 0x08);
  // 1023 is 0x3FF: byte 0 holds the low eight bits, and the top two bits of byte 1 hold the 3
  // above the type.
  type56[0] = 0xFF, type56[1] = 0xC0 | 56;
  add(12, 6,
      CImageBuilder(area, 12)
          .HwVersion(0x7372, 0x1060)
          .String(1, "Maker")
          .RawDescriptor(shortVidPid)
          .String(3, "SN01")
          .Count(0));
  // 1021 payload bytes and 2 header bytes make 1023, the most that ten length bits can hold.
  add(3, 6,
      CImageBuilder(area, 3)
          .HwVersion(0x7357, 0x1060)
          .Descriptor(22, std::vector<uint8_t>(1021, 0x22))
          .String(1, "Maker"));
  add(6, 6, CImageBuilder(area, 6).HwVersion(0x7324, 0x1060).RawDescriptor(type56).String(1, "M"));
  add(0x80 | 12, 0x40 | 8,
      CImageBuilder(area, 12)
          .HwVersion(0x7372, 0x1060)
          .String(1, "Maker")
          .Descriptor(40, std::vector<uint8_t>(26, 0x40)));
  return seeds;
}
