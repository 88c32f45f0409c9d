// The walk that every reader of an area shares, seen through the serial-number insertion and
// the image information: which descriptors they keep, and when they call an area corrupted.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "image/ChipModels.h"
#include "image/FirmwareImage.h"
#include "image/ImageBuilder.h"
#include "image/SerialInsertion.h"
#include "tests/image/TaggedImage.h"
#include "tests/image/TraceCapture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Fill = std::function<void(CImageBuilder&)>;

const CImageLayout kFlash7372{0xEE00, 512, 0xEFFE, 12, "VTX7372"};
const CImageLayout kEeprom7357{0, 8192, 0, 3, "VTX7357"};

// A product identity of 6 bytes: too short for its class, which every family refuses.
const Bytes kShortVidPid = {6, 4, 0x1A, 0x2E, 0x34, 0x12};
// A product string whose bLength names more characters than the object holds.
Bytes LongProductString() {
  Bytes bytes(60, 'p');
  bytes[0] = 60, bytes[1] = 2, bytes[2] = 58, bytes[3] = 3;
  return bytes;
}
// A type-56 descriptor of 1023 bytes in the 2-byte form; its payload bytes, read as an
// extended length, would name 0x0808 bytes.
Bytes Type56Of1023() {
  Bytes bytes(1023, 0x08);
  bytes[0] = 0xFF, bytes[1] = 0xC0 | 56;
  return bytes;
}

struct AreaCase {
  const char* what;
  CImageLayout layout;
  uint8_t chip;
  std::optional<uint8_t> count;  // what the header says instead of the real count
  Fill between;                  // descriptors between the two strings
};

Bytes Image(const AreaCase& c, const char* maker, bool headerAsBuilt = false) {
  CImageBuilder builder(c.layout, c.chip);
  builder.HwVersion(ModelCodeOfChip(c.chip), 0x1234).String(1, maker);
  c.between(builder);
  builder.String(3, "Later");
  if (c.count && !headerAsBuilt) builder.Count(*c.count);
  return builder.Build();
}

class AreaWalk : public CTraceCaptureTest {};

}  // namespace

// Every byte below the total length belongs to a descriptor: one its class refuses is carried
// over and the walk goes on, whatever the count says. A type-56 length of 1023 is the extended
// form only in the families whose class for it decodes that form.
TEST_F(AreaWalk, DescriptorsBehindARefusedOneAreKeptWhateverTheCount) {
  const AreaCase cases[] = {
      {"count 0", kFlash7372, 12, 0, [](auto& b) { b.RawDescriptor(kShortVidPid); }},
      // The walk has counted the hardware version and the first string when it meets the
      // refused one.
      {"count too small", kFlash7372, 12, 2, [](auto& b) { b.RawDescriptor(kShortVidPid); }},
      {"count as built", kFlash7372, 12, std::nullopt,
       [](auto& b) { b.RawDescriptor(kShortVidPid); }},
      {"two refused in a row, count 0", kFlash7372, 12, 0,
       [](auto& b) { b.RawDescriptor(LongProductString()).RawDescriptor(kShortVidPid); }},
      {"type 56 of 1023 bytes, 7357 family", kEeprom7357, 3, std::nullopt,
       [](auto& b) { b.RawDescriptor(Type56Of1023()); }},
      {"type 56 of 1023 bytes, 7375X family", kEeprom7357, 6, std::nullopt,
       [](auto& b) { b.RawDescriptor(Type56Of1023()); }},
      {"type 56 of 1023 bytes, no family row", kEeprom7357, 14, 0,
       [](auto& b) { b.RawDescriptor(Type56Of1023()); }},
      {"type 56 extended in the 7324 family", kEeprom7357, 2, std::nullopt,
       [](auto& b) { b.ExtendedDescriptor(56, Bytes(1500, 0x08)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes source = Image(c, "Old");

    CImageRecord record;
    CImageContext context{c.layout};
    ASSERT_TRUE(ReadImageInfo(record, context, source));
    EXPECT_EQ(record.string1, "Old");
    EXPECT_EQ(record.string3, "Later");

    // The serial number goes into the string that was there; the rest comes back as it was,
    // under the real count.
    Bytes burned = source;
    ASSERT_TRUE(InsertSerialNumber(burned, "NEW", c.layout, {0, 0})) << Log();
    EXPECT_EQ(burned, Tagged(Image(c, "NEW", true), c.layout));
  }
}

TEST_F(AreaWalk, ADescriptorThatCannotBeCarriedOverIsCorruption) {
  struct Case {
    const char* what;
    Fill fill;
    bool imageInfoCorrupted;  // the image information needs no offsets: it reads on
  } cases[] = {
      {"zero length below the total length, count 0",
       [](auto& b) {
         b.RawDescriptor(Bytes{0x00, 0x05, 1, 2}).Count(0);
       },
       true},
      {"refused, running past the total length",
       [](auto& b) { b.RawDescriptor(kShortVidPid).TotalLength(6 + 6 + 5 + 4); }, true},
      {"refused small cache code: not in the extended form",
       [](auto& b) {
         b.RawDescriptor(Bytes{12, 39, 0, 0, 4, 0, 1, 2, 3, 4, 0, 0});
       },
       false},
      {"refused code information: its block is not in the area",
       [](auto& b) {
         b.RawDescriptor(Bytes{6, 15, 0xF0, 0xFF, 0x10, 0x00});
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CImageBuilder builder(kFlash7372, 12);
    builder.HwVersion(0x7372, 0x1234).String(1, "M");
    c.fill(builder);
    const Bytes source = builder.Build();

    Bytes burned = source;
    ClearLog();
    EXPECT_FALSE(InsertSerialNumber(burned, "NEW", kFlash7372, {0, 0}));
    EXPECT_EQ(burned, source);
    EXPECT_NE(Log().find("Config file corrupted\r\n"), std::string::npos);

    std::vector<std::string> shown;
    CImageRecord record;
    CImageContext context{kFlash7372, 0, [&](const char* text) { shown.push_back(text); }};
    EXPECT_EQ(ReadImageInfo(record, context, source), !c.imageInfoCorrupted);
    EXPECT_EQ(shown, c.imageInfoCorrupted ? std::vector<std::string>{"Config file corrupted"}
                                          : std::vector<std::string>{});
  }
}
