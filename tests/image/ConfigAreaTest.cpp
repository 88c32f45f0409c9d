/*
 * Tests the reading and rebuilding of a configuration area on small areas made by CImageBuilder.
 * Walk loads an area, reads its header and collects the types that WalkArea yields. Rebuild goes
 * further: it begins a second area from the reader, appends each yielded descriptor and finishes
 * into a buffer, so the tests can compare bytes. The calls depend on their order: Load,
 * ReadHeader, Begin, the walk with its appends, then Finish.
 */
#include "image/ConfigArea.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "image/ChipModels.h"
#include "image/Crc32.h"
#include "image/DescFixedFields.h"
#include "image/ImageBuilder.h"

namespace {

using Bytes = std::vector<uint8_t>;

const CImageLayout kEeprom{0, 8192, 0, 3, "VTX7357"};

struct CWalked {
  std::vector<uint8_t> types;
  CWalkResult result;
  // This word and the flag below come from the reader, because the descriptors behind them do not
  // reach the callback.
  uint16_t secondWord;
  bool eep;
};

CWalked Walk(const Bytes& area) {
  CConfigArea reader;
  reader.Load(area);
  reader.ReadHeader();
  // A repeated header read must not move the start of the walk, or the expected types would no
  // longer match.
  reader.ReadHeader();
  CWalked walked;
  walked.result = WalkArea(reader, [&](std::unique_ptr<CDescriptor> d, size_t) {
    walked.types.push_back(d->Type());
    return true;
  });
  walked.secondWord = reader.SecondVersionWord();
  walked.eep = reader.HasEEPInfo();
  return walked;
}

// Reads an area and writes every descriptor it yields into a new one.
std::optional<Bytes> Rebuild(const Bytes& area, size_t capacity = CConfigArea::kAreaSize) {
  CConfigArea reader, rebuilt;
  reader.Load(area);
  reader.ReadHeader();
  reader.ReadHeader();
  if (!rebuilt.Begin(reader, true)) return std::nullopt;
  // Keeps a refused append, as the result of WalkArea is not looked at here.
  bool appended = true;
  WalkArea(reader,
           [&](std::unique_ptr<CDescriptor> d, size_t) { return appended = rebuilt.Append(*d); });
  Bytes out(capacity, 0xEE);
  if (!appended || !rebuilt.Finish(out)) return std::nullopt;
  // The buffer is as large as the capacity; only the finished part is compared by the callers.
  out.resize(rebuilt.FinishedLength());
  return out;
}

const Bytes kPayload = {1, 2, 3, 4, 5, 6};

}  // namespace

// The area has five descriptors, so a count of 6 is one too many. Count 0 shows that the total
// length decides what is yielded; the count matters only for the steps after it.
TEST(ConfigArea, WalkYieldsDescriptorsByTotalLengthAndStepsOnlyWhileTheCountLasts) {
  struct Case {
    const char* what;
    std::optional<uint8_t> count;
    size_t imageSize;
    CWalkResult result;
  } cases[] = {
      {"count as built", std::nullopt, 8192, CWalkResult::kDone},
      {"count 0 still yields every descriptor", 0, 8192, CWalkResult::kDone},
      {"count one more steps over the padding", 6, 8192, CWalkResult::kDone},
      {"count far too large: a step does not fit", 40, 8192, CWalkResult::kCorrupted},
  };
  for (const auto& c : cases) {
    CImageBuilder builder(kEeprom, 3);
    builder.HwVersion(0x7357, 0x2000).EepInfo(9).String(1, "Maker").VidPid(1, 2, 3).String(3, "S");
    if (c.count) builder.Count(*c.count);
    Bytes image = builder.ImageSize(c.imageSize).Build();
    CWalked walked = Walk(image);
    EXPECT_EQ(walked.result, c.result) << c.what;
    // The hardware version and the EEP entry are taken in silently, which leaves three of five.
    // Even the corrupted case yields them all, since it fails only behind the last one.
    EXPECT_EQ(walked.types, (std::vector<uint8_t>{1, 4, 3})) << c.what;
    EXPECT_EQ(walked.secondWord, 0x2000) << c.what;
    EXPECT_TRUE(walked.eep) << c.what;
  }
}

TEST(ConfigArea, DescriptorsThatCannotBeSteppedEndTheWalkAsCorrupted) {
  const Bytes zeroLength = {0x00, 0x05, 1, 2};
  const Bytes pastTheEnd = {0x40, 0x05, 1, 2};
  // Neither reading can be stepped: 1023 bytes run past the area, and the extended length 0x0002
  // is shorter than the four bytes that hold it.
  const Bytes shortExtended = {0xFF, 0xC0 | 39, 0x02, 0x00};
  for (const Bytes& bad : {zeroLength, pastTheEnd, shortExtended}) {
    Bytes area = CImageBuilder(kEeprom, 3).String(1, "M").RawDescriptor(bad).Area();
    CWalked walked = Walk(area);
    EXPECT_EQ(walked.result, CWalkResult::kCorrupted);
    // What stands before the bad descriptor is still yielded, so a caller has to look at the
    // result too.
    EXPECT_EQ(walked.types, std::vector<uint8_t>{1});
  }
}

// The first word comes from the chip, not the source: 0x1111 turns into 0x7357 for chip 3. In a
// VidPid descriptor bytes 4 and 5 are the second id, so 0x3456 is picked up as the second word.
TEST(ConfigArea, HardwareVersionLeadsTheRebuildWithTheSourceSecondWord) {
  struct Case {
    const char* what;
    Bytes area;
    uint16_t secondWord;
  } cases[] = {
      {"kept from the source", CImageBuilder(kEeprom, 3).HwVersion(0x1111, 0x2222).Area(), 0x2222},
      {"bytes 4..5 of another first descriptor",
       CImageBuilder(kEeprom, 3).VidPid(1, 0x3456, 3).Area(), 0x3456},
      {"0x1060 when those are 0", CImageBuilder(kEeprom, 3).VidPid(1, 0, 3).Area(), 0x1060},
  };
  for (const auto& c : cases) {
    auto rebuilt = Rebuild(c.area);
    ASSERT_TRUE(rebuilt) << c.what;
    const Bytes& r = *rebuilt;
    // The area header takes bytes 0 to 5, so the first descriptor starts at 6.
    EXPECT_EQ(Bytes(r.begin() + 6, r.begin() + 12),
              (Bytes{6, 47, 0x57, 0x73, uint8_t(c.secondWord), uint8_t(c.secondWord >> 8)}))
        << c.what;
  }
}

TEST(ConfigArea, ChecksumAndCodeBlockArePlacedAfterTheLastDescriptor) {
  const Bytes code = {0xC0, 0xDE, 0x01, 0x02, 0x03};
  struct Case {
    uint8_t chip;
    bool checksum;
  } cases[] = {{0, true}, {5, true}, {2, false}};
  for (const auto& c : cases) {
    CImageBuilder builder(kEeprom, c.chip);
    builder.HwVersion(0, 0x1060).CodeBlock(code).String(1, "M");
    // The code block starts 13 bytes further on in the source than where the rebuild puts it.
    Bytes source = builder.Area();
    source.insert(source.begin() + source.size() - code.size(), 13, 0xAB);
    // Header, hardware version and code information take 6 bytes each and the string 5, so the
    // code began at 23. With the 13 bytes put in it begins at 36, and bytes 14 and 15, the offset
    // in the code information, must follow.
    PutU16(&source[14], static_cast<uint16_t>(source.size() - code.size()));
    auto rebuilt = Rebuild(source);
    ASSERT_TRUE(rebuilt);
    const Bytes& r = *rebuilt;
    // Bytes 3 and 4 hold the total length, low byte first; it covers the descriptors but not the
    // code.
    const size_t total = r[3] | (r[4] << 8);
    ASSERT_EQ(r.size(), total + code.size());
    EXPECT_EQ(Bytes(r.begin() + total, r.end()), code);
    EXPECT_EQ(r[14] | (r[15] << 8), total) << "code offset points past the descriptors";
    if (c.checksum) {
      const uint8_t* crc = &r[total - 10];
      EXPECT_EQ(crc[0], 10);
      EXPECT_EQ(crc[1], 31);
      // The first sum covers everything before its own descriptor, including the total length and
      // the code offset. Both must therefore be final before it is computed: with chip 0 the total
      // is 33 and the sum runs over bytes 0 to 22.
      EXPECT_EQ(CByteView(crc, 10).U32(2), Crc32(r.data(), total - 10, 0));
      EXPECT_EQ(CByteView(crc, 10).U32(6), Crc32(code.data(), code.size(), 0));
    } else {
      EXPECT_EQ(total, 6u + 6 + 6 + 5);
    }
  }
}

TEST(ConfigArea, FinishWritesNothingWhenTheAreaDoesNotFit) {
  const Bytes code(40, 0x5A);
  Bytes area = CImageBuilder(kEeprom, 2).HwVersion(0x7324, 1).CodeBlock(code).String(1, "M").Area();
  // The area is 6 + 6 + 6 + 5 + 40 = 63 bytes. Chip 2 gets no checksum, so the rebuild is equal to
  // the source and fits exactly.
  auto fits = Rebuild(area, area.size());
  ASSERT_TRUE(fits);
  EXPECT_EQ(*fits, area);

  CConfigArea reader, rebuilt;
  reader.Load(area);
  reader.ReadHeader();
  rebuilt.Begin(reader, true);
  WalkArea(reader, [&](std::unique_ptr<CDescriptor> d, size_t) { return rebuilt.Append(*d); });
  // One byte too few. The steps are written out because Rebuild drops its buffer on failure, and
  // here the untouched 0xEE bytes must be seen.
  Bytes out(area.size() - 1, 0xEE);
  EXPECT_FALSE(rebuilt.Finish(out));
  EXPECT_EQ(out, Bytes(area.size() - 1, 0xEE));
}

TEST(ConfigArea, AppendStopsWhereTheHeaderFieldsWouldOverflow) {
  CConfigArea reader, rebuilt;
  Bytes area = CImageBuilder(kEeprom, 2).Area();
  reader.Load(area);
  reader.ReadHeader();
  // Passing false leaves out the leading hardware version, which would use up one of the 255
  // counts.
  ASSERT_TRUE(rebuilt.Begin(reader, false));
  CDescVIDPID ids;
  for (int i = 0; i < 255; ++i) ASSERT_TRUE(rebuilt.Append(ids)) << i;
  EXPECT_FALSE(rebuilt.Append(ids)) << "a 256th descriptor would wrap the 8-bit count";
}

TEST(ConfigArea, LayoutsOfTheSmallCacheCodeKeepTheirShape) {
  const Bytes data = {9, 8, 7, 6, 5};
  struct Case {
    uint8_t chip, layout;
    std::optional<size_t> reserve;
  } cases[] = {{1, 0, std::nullopt}, {7, 5, std::nullopt}, {7, 5, 12}};
  // Five data bytes with a reserve of 12 show that the spare room survives as well. Equality also
  // needs the chip's own model code in the source, since the rebuild writes that one.
  for (const auto& c : cases) {
    Bytes area = CImageBuilder(kEeprom, c.chip)
                     .HwVersion(ModelCodeOfChip(c.chip), 0x1060)
                     .String(1, "M")
                     .SmallCache(data, c.layout, c.reserve)
                     .Area();
    auto rebuilt = Rebuild(area);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(*rebuilt, area) << int(c.layout);
  }
}
