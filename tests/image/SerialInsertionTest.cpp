/*
 * Checks that InsertSerialNumber puts a serial number into the configuration area of an image and
 * changes nothing else that it should keep. It reads the descriptors, replaces or appends the
 * target string, rebuilds the area, adds a checksum for chips that have one and writes the tag
 * last. Most tests build a source image and an expected image with the same CImageBuilder calls,
 * apply Tagged where the layout has a tag, and compare the whole bytes. A failure must leave the
 * image as it was and name its reason in the trace log, which the fixture captures.
 */
#include "image/SerialInsertion.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/StatusCodes.h"
#include "image/ChipModels.h"
#include "image/ConfigArea.h"
#include "image/ImageBuilder.h"
#include "tests/image/TaggedImage.h"
#include "tests/image/TraceCapture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Fill = std::function<void(CImageBuilder&)>;

// The tag lies 510 bytes into the 512 bytes of room, so it also limits how long the area may
// become.
const CImageLayout kFlash7372{0xEE00, 512, 0xEFFE, 12, "VTX7372"};
const CImageLayout kFlash7375D{0xF000, 512, 0xFFEE, 6, "VTX7375D"};  // tag past the area
// No tag is written for this layout: the rebuild tests below compare its result with an untagged
// image.
const CImageLayout kEeprom7357{0, 8192, 0, 3, "VTX7357"};
// Here the tag lies far below the area, so the room of 512 bytes is the limit.
const CImageLayout kFlash7339{0xAE00, 512, 0x0FFE, 0, "VTX7339"};

// Reads the trace lines the insertion writes.
class SerialInsertion : public CTraceCaptureTest {};

// The hardware version always comes first and takes 6 bytes after the 6 of the area header; the
// size calculations below count on this. A given size sets the length of the whole image.
Bytes Image(const CImageLayout& layout, uint8_t chip, const Fill& fill,
            std::optional<size_t> size = std::nullopt) {
  CImageBuilder builder(layout, chip);
  builder.HwVersion(ModelCodeOfChip(chip), 0x1234);
  fill(builder);
  if (size) builder.ImageSize(*size);
  return builder.Build();
}

}  // namespace

TEST_F(SerialInsertion, PutsTheSerialIntoTheChosenStringDescriptor) {
  // 48 characters are the most that insertion accepts; 49 fail below, and a 0x07 prefix counts
  // towards the limit.
  const std::string sn48(48, '4');
  struct Case {
    const char* what;
    CImageLayout layout;
    uint8_t chip;
    // The first value picks the target: 0 is the manufacturer string, type 1, while 1 and 7 both
    // pick the serial string, type 3. The second asks for the 0x07 prefix, which is put before the
    // serial string and not before the manufacturer string.
    CSnSettings settings;
    std::string serial;
    // Both are run through the same Image call, so a difference can come from the insertion alone.
    // The third argument of String is the same in both, since replacing the text must not change
    // that value.
    Fill source, expected;
  } cases[] = {
      {"manufacturer string replaced, serial string kept",
       kFlash7372,
       12,
       {0, 1},
       "SN0042",
       [](auto& b) { b.String(1, "Maker", 0x03).String(3, "Old").VidPid(1, 2, 3); },
       [](auto& b) { b.String(1, "SN0042", 0x03).String(3, "Old").VidPid(1, 2, 3); }},
      {"manufacturer string added last",
       kFlash7372,
       12,
       {0, 0},
       "SN0042",
       [](auto& b) { b.String(3, "Old").VidPid(1, 2, 3); },
       [](auto& b) { b.String(3, "Old").VidPid(1, 2, 3).String(1, "SN0042"); }},
      {"serial string with the 0x07 prefix",
       kFlash7375D,
       6,
       {1, 1},
       "ABC",
       [](auto& b) { b.String(1, "Maker").String(3, "Old", 0x21); },
       [](auto& b) {
         // The literal is split after "\x07" because A, B and C are hexadecimal digits and would
         // otherwise be read as part of the escape.
         b.String(1, "Maker")
             .String(3,
                     "\x07"
                     "ABC",
                     0x21);
       }},
      {"serial string without prefix",
       kEeprom7357,
       3,
       {7, 0},
       "ABC",
       [](auto& b) { b.EepInfo(0x5A).String(3, "Old"); },
       [](auto& b) { b.EepInfo(0x5A).String(3, "ABC"); }},
      {"no prefix on the manufacturer string",
       kEeprom7357,
       3,
       {0, 1},
       "ABC",
       [](auto& b) { b.String(1, "Old"); },
       [](auto& b) { b.String(1, "ABC"); }},
      {"48 characters fit",
       kFlash7372,
       12,
       {0, 0},
       sn48,
       [](auto& b) { b.String(1, "M"); },
       [&](auto& b) { b.String(1, sn48); }},
      {"an empty serial number",
       kFlash7372,
       12,
       {0, 0},
       "",
       [](auto& b) { b.String(1, "M"); },
       [](auto& b) { b.String(1, ""); }},
      {"checksum of the 7339 family renewed",
       kFlash7339,
       0,
       {0, 0},
       "SN7",
       [](auto& b) { b.String(1, "M").Descriptor(54, Bytes(6, 0x54)); },
       [](auto& b) { b.String(1, "SN7").Descriptor(54, Bytes(6, 0x54)).Checksum(); }},
      {"a target string too long for its class is replaced",
       kFlash7372,
       12,
       {0, 0},
       "SN1",
       [](auto& b) {
         // 58 announces 56 characters, more than the string class can hold. The old target is
         // thrown away, so its failure to parse must not stop the insertion.
         Bytes tooLong(60, 'x');
         tooLong[0] = 58, tooLong[1] = 3;  // bLength 58, descriptor type 3
         b.Descriptor(1, tooLong).VidPid(1, 2, 3);
       },
       [](auto& b) { b.String(1, "SN1").VidPid(1, 2, 3); }},
  };
  for (const auto& c : cases) {
    Bytes image = Image(c.layout, c.chip, c.source);
    Fill expectedFill = c.expected;
    // The tag is applied to the finished image, in the order the insertion itself follows.
    const Bytes expected = Tagged(Image(c.layout, c.chip, expectedFill), c.layout);
    ASSERT_TRUE(InsertSerialNumber(image, c.serial, c.layout, c.settings)) << c.what << Log();
    EXPECT_EQ(image, expected) << c.what;
  }
}

TEST_F(SerialInsertion, LogsWhatItFindsAndWrites) {
  Bytes image = Image(kFlash7372, 12, [](auto& b) { b.String(3, "Old"); });
  ASSERT_TRUE(InsertSerialNumber(image, "AB", kFlash7372, {1, 0}));
  const std::string log = Log();
  EXPECT_NE(log.find("Find descriptor 0x03"), std::string::npos) << log;
  // "AB" has a string length of 2, and 2 header bytes make 4. The download length 61440 is 0xEE00
  // + 512, the end of the area's room.
  EXPECT_NE(log.find("|----- DescType length: 4\n |-----string length: 2"), std::string::npos);
  EXPECT_NE(log.find("|----- DownLoad length: 61440"), std::string::npos) << log;

  // The first run's lines are dropped so that the searches below cannot match them. This run has
  // no type 1 string to replace, and the added one is logged as "SN length" instead.
  ClearLog();
  image = Image(kFlash7372, 12, [](auto& b) { b.String(3, "Old"); });
  ASSERT_TRUE(InsertSerialNumber(image, "ABC", kFlash7372, {0, 0}));
  EXPECT_NE(Log().find("|----- SN length: 5\n |-----string length: 3"), std::string::npos);
}

TEST_F(SerialInsertion, FailuresLeaveTheImageAsItWas) {
  const std::string sn49(49, '9');
  CImageLayout tagPastImage = kFlash7372;
  // The image ends at 0xF000, so the first tag byte is the first address outside it.
  tagPastImage.tagAddress = 0xF000;
  const CImageLayout small{0x100, 512, 0x80, 2, "custom"};
  struct Case {
    const char* what;
    CImageLayout layout;
    std::string serial;
    CSnSettings settings;
    Bytes image;
    // The text tells which step refused: replacing an existing string and adding a new one report
    // a string that is too long in different words.
    const char* log;
  } cases[] = {
      {"49 characters, replacing",
       kFlash7372,
       sn49,
       {0, 0},
       Image(kFlash7372, 12, [](auto& b) { b.String(1, "M"); }),
       "SetString failed\r\n"},
      {"49 characters, adding",
       kFlash7372,
       sn49,
       {0, 0},
       Image(kFlash7372, 12, [](auto& b) { b.String(3, "M"); }),
       "set serial number string failed\r\n"},
      {"48 characters and the 0x07 prefix",
       kFlash7372,
       std::string(48, '8'),
       {1, 1},
       Image(kFlash7372, 12, [](auto& b) { b.String(3, "M"); }),
       "SetString failed\r\n"},
      {"corrupted area",
       kFlash7372,
       "SN",
       {0, 0},
       Image(kFlash7372, 12,
             [](auto& b) {
               // The length 0 cannot be stepped over, so the area counts as corrupted.
               b.String(3, "M").RawDescriptor(Bytes{0, 5});
             }),
       "Config file corrupted\r\n"},
      {"rebuilt area larger than ConfigSize",
       kFlash7372,
       "SN",
       {0, 0},
       Image(kFlash7372, 12, [](auto& b) { b.Descriptor(20, Bytes(496, 1)); }),
       "GetConfigData failed\r\n"},
      {"no signature at ConfigAddress",
       kFlash7372,
       "SN",
       {0, 0},
       CImageBuilder(kEeprom7357, 12).String(1, "M").ImageSize(0x10000).Build(),
       "Config area not found\r\n"},
      {"image ends before ConfigAddress",
       kFlash7372,
       "SN",
       {0, 0},
       CImageBuilder(kEeprom7357, 12).String(1, "M").ImageSize(0xEE00).Build(),
       "Config area not found\r\n"},
      {"image ends before the tag",
       tagPastImage,
       "SN",
       {0, 0},
       Image(
           kFlash7372, 12, [](auto& b) { b.String(1, "M"); }, 0xF000),
       "TagAddress outside the image\r\n"},
      {"area fits ConfigSize but not the image",
       small,
       "SN",
       {0, 0},
       Image(
           small, 2, [](auto& b) { b.Descriptor(20, Bytes(46, 1)); }, 0x100 + 64),
       "GetConfigData failed\r\n"},
  };
  // The size cases are narrow. With 496 payload bytes the source area is 6 + 6 + 498 = 510, and
  // the 6 bytes of "SN" bring it to 516, over 512. In the small layout 6 + 6 + 48 = 60 grows to
  // 66, while the image has 64 bytes from the area's start.
  for (const auto& c : cases) {
    ClearLog();
    // The call works on a copy, so c.image stays as the reference for the comparison.
    Bytes image = c.image;
    EXPECT_FALSE(InsertSerialNumber(image, c.serial, c.layout, c.settings)) << c.what;
    EXPECT_EQ(image, c.image) << c.what;
    EXPECT_NE(Log().find("----------------:\r\n"), std::string::npos) << c.what;
    EXPECT_NE(Log().find(c.log), std::string::npos) << c.what << "\n" << Log();
  }
}

// Where the tag lies inside the room of the area, the rebuilt area and its code block must end
// before it: the tag goes on last and would overwrite the area's last bytes.
TEST_F(SerialInsertion, TheRebuiltAreaStaysClearOfTheTag) {
  // The catalogue's controllers whose tag lies inside "ConfigSize": 494 and 510 bytes in.
  const CImageLayout kFlash7390{0xEE00, 512, 0xEFEE, 11, "VTX7390"};
  const CImageLayout kFlash7345{0xEE00, 512, 0xEFFE, 13, "VTX7345"};
  struct Case {
    CImageLayout layout;
    size_t code;  // bytes of a code block after the descriptors, 0: none
    int over;     // bytes the rebuild would reach past the tag's first byte
  } cases[] = {
      {kFlash7390, 0, 0}, {kFlash7390, 0, 1},  {kFlash7372, 0, 0},  {kFlash7372, 0, 1},
      {kFlash7345, 0, 0}, {kFlash7345, 0, 2},  {kFlash7345, 40, 0}, {kFlash7345, 40, 1},
      {kFlash7390, 8, 1}, {kFlash7390, 0, -4},
  };
  for (const auto& c : cases) {
    const CImageLayout& layout = c.layout;
    // 494 for the 7390 layout and 510 for the other two.
    const size_t tagIn = layout.tagAddress - layout.configAddress;
    // Header, hardware version, "SN0001" as manufacturer string, the code information, then
    // a descriptor that makes up the rest.
    const size_t before = 6 + 6 + 10 + (c.code ? 6 : 0);
    // The sum is done in signed numbers because over can be -4. For the 7390 layout with no code
    // and over 0, before is 22 and pad is 494 - 22 = 472, so the area ends right before the tag.
    const size_t pad = size_t(ptrdiff_t(tagIn) + c.over) - before - c.code;
    const Fill fill = [&](CImageBuilder& b) {
      if (c.code) b.CodeBlock(Bytes(c.code, 0xC0));
      // pad includes the descriptor's own two header bytes.
      b.Descriptor(40, Bytes(pad - 2, 0x40));
    };
    const uint8_t chip = layout.chipInfo;
    const Bytes source = Image(layout, chip, [&](auto& b) {
      // "Maker1" is as long as "SN0001", so the source area has the same length as the rebuilt
      // one.
      b.String(1, "Maker1");
      fill(b);
    });
    Bytes image = source;
    // With over 0 the area's last byte is the one before the tag, which is still allowed.
    const bool fits = c.over <= 0;
    SCOPED_TRACE(std::string(layout.icName) + " code " + std::to_string(c.code) + " over " +
                 std::to_string(c.over));
    ClearLog();
    EXPECT_EQ(InsertSerialNumber(image, "SN0001", layout, {0, 0}), fits);
    if (fits) {
      const Bytes expected = Tagged(Image(layout, chip,
                                          [&](auto& b) {
                                            b.String(1, "SN0001");
                                            fill(b);
                                          }),
                                    layout);
      EXPECT_EQ(image, expected);
    } else {
      EXPECT_EQ(image, source);
      EXPECT_NE(Log().find("GetConfigData failed\r\n"), std::string::npos) << Log();
    }
  }
}

TEST_F(SerialInsertion, ShortImageIsNeitherRefusedNorExtended) {
  const CImageLayout small{0x100, 512, 0x80, 2, "custom"};
  // The image ends 64 bytes into a room of 512. The rebuilt area needs 6 + 6 + 8 = 20 bytes, so it
  // fits, and the image must keep its size.
  const size_t size = 0x100 + 64;
  Bytes image = Image(
      small, 2, [](auto& b) { b.String(1, "Old"); }, size);
  const Bytes expected = Tagged(Image(
                                    small, 2, [](auto& b) { b.String(1, "NEW1"); }, size),
                                small);
  ASSERT_TRUE(InsertSerialNumber(image, "NEW1", small, {0, 0}));
  EXPECT_EQ(image, expected);
}

TEST_F(SerialInsertion, EachRunOnA7339ImageAddsAChecksumUntilTheAreaNoLongerFits) {
  Bytes image =
      Image(kFlash7339, 0, [](auto& b) { b.String(1, "M").Descriptor(20, Bytes(400, 1)); });
  // Byte 5 of the area header is the number of descriptors. The lambda reads the image anew on
  // each call, so it sees the result of the latest run.
  auto count = [&] { return image[kFlash7339.configAddress + 5]; };
  const uint8_t first = count();
  ASSERT_TRUE(InsertSerialNumber(image, "A", kFlash7339, {0, 0}));
  EXPECT_EQ(count(), first + 1);
  ASSERT_TRUE(InsertSerialNumber(image, "A", kFlash7339, {0, 0}));
  EXPECT_EQ(count(), first + 2);
  // The area starts at 6 + 6 + 5 + 402 = 419 bytes, which leaves 93. A checksum takes at least 10,
  // so at most nine fit, and the bound of 20 keeps a missing failure from looping forever.
  int runs = 0;
  while (InsertSerialNumber(image, "A", kFlash7339, {0, 0})) ASSERT_LT(++runs, 20);
  EXPECT_NE(Log().find("GetConfigData failed"), std::string::npos);
}

// Rebuilding an area with the serial number it already holds gives back its bytes: every
// descriptor is written as it was read, whatever the class makes of it.
TEST_F(SerialInsertion, RebuildWithTheSameSerialGivesBackTheSourceBytes) {
  struct Case {
    const char* what;
    // The chip decides which class reads a type, so it is chosen to bring out the behaviour that
    // the case is named for.
    uint8_t chip;
    // Several of these payloads are refused by their class, such as gamma with 20 points. The
    // rebuild must then carry the bytes over unread instead of failing.
    Fill fill;
  } cases[] = {
      {"unknown type", 2,
       [](auto& b) { b.EepInfo(3).String(1, "SAME").Descriptor(40, Bytes(300, 4)); }},
      {"gamma over 15 points", 0,
       [](auto& b) { b.String(1, "SAME").Descriptor(61, Bytes(20, 6)); }},
      {"AEC not 8 bytes long", 0, [](auto& b) { b.String(1, "SAME").Descriptor(54, Bytes(3, 5)); }},
      {"SysConfig longer than 12", 1,
       [](auto& b) { b.String(1, "SAME").Descriptor(5, Bytes(14, 0xF0)); }},
      {"code block", 5, [](auto& b) { b.String(1, "SAME").CodeBlock(Bytes(50, 0xC0)); }},
      {"type 25 and 59 keep their type", 6,
       [](auto& b) {
         b.String(1, "SAME").Descriptor(25, Bytes(5, 2)).Descriptor(59, Bytes(96, 9));
       }},
      {"small cache code", 6,
       [](auto& b) { b.Descriptor(61, Bytes(20, 6)).SmallCache(Bytes(9, 1)).String(1, "SAME"); }},
      {"extended forms", 2,
       [](auto& b) {
         b.String(1, "SAME").ConfigBlock(Bytes(2000, 7)).ExtendedDescriptor(56, Bytes(1500, 8));
       }},
      // 1023 bytes fit the 2-byte form, and are written back in it.
      {"register settings of 1023 bytes", 3,
       [](auto& b) { b.String(1, "SAME").Descriptor(22, Bytes(1021, 0x22)); }},
      {"type 56 of 1023 bytes outside the 7324 family", 1,
       [](auto& b) { b.Descriptor(56, Bytes(1021, 0x56)).String(1, "SAME"); }},
      {"checksum of an earlier run", 0,
       [](auto& b) {
         // The old checksum stays where it is as an ordinary descriptor, and the new one is added
         // after it.
         b.String(1, "SAME").Descriptor(31, Bytes{1, 2, 3, 4, 5, 6, 7, 8});
       }},
  };
  for (const auto& c : cases) {
    Bytes image = Image(kEeprom7357, c.chip, c.fill);
    const Bytes expected = Image(kEeprom7357, c.chip, [&](auto& b) {
      c.fill(b);
      // A chip with a checksum gets one more descriptor on each run, so there the expected image
      // is the source plus that checksum.
      if (ChipHasChecksum(c.chip)) b.Checksum();
    });
    ASSERT_TRUE(InsertSerialNumber(image, "SAME", kEeprom7357, {0, 0})) << c.what << Log();
    EXPECT_EQ(image, expected) << c.what;
  }
}

// The same over areas of random descriptors, on every chip identifier with a family row.
TEST_F(SerialInsertion, RebuildOfRandomAreasGivesBackTheSourceBytes) {
  // A fixed seed gives the same areas on each run, so a failing round can be repeated.
  std::mt19937 random(20261218);
  const uint8_t chips[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 17, 19, 21, 24, 14, 30};
  for (int round = 0; round < 300; ++round) {
    const uint8_t chip = chips[random() % std::size(chips)];
    // fill runs twice, for the source and for the expected image. The seed is drawn once and a new
    // generator starts from it in each call, so both get the same descriptors.
    const Fill fill = [chip, seed = random()](CImageBuilder& b) {
      std::mt19937 r(seed);
      const int count = 1 + r() % 12;
      const int serialAt = r() % count;
      bool codeBlock = false;
      for (int i = 0; i < count; ++i) {
        // This stands before the continue statements below, so a skipped type cannot drop the
        // serial string. serialAt is below count, so the string is added exactly once.
        if (i == serialAt) b.String(1, "SAME");
        // The range is 2..63. Type 1 is left out so that "SAME" is the only manufacturer string
        // and no other can be taken as the target.
        uint8_t type = 2 + r() % 62;
        // Reserved bits of the system configuration are the one field a rebuild rewrites.
        if (type == 5 && (chip == 0 || chip == 1 || chip == 5)) continue;
        if (type == 15 && !codeBlock) {
          codeBlock = true;
          b.CodeBlock(Bytes(r() % 40, uint8_t(r())));
          continue;
        }
        if (type == 15) continue;  // one code block per area
        if (type == 39) {
          // Chip 7 uses the other form of the cache descriptor, chosen by the 5.
          b.SmallCache(Bytes(r() % 300, uint8_t(r())), chip == 7 ? 5 : 0);
          continue;
        }
        // Random lengths of 0 to 59 bytes include many that a class refuses or does not write
        // itself, which tests the carrying over of unread bytes.
        Bytes payload(r() % 60);
        for (auto& byte : payload) byte = uint8_t(r());
        b.Descriptor(type, payload);
      }
    };
    Bytes image = Image(kEeprom7357, chip, fill);
    const Bytes expected = Image(kEeprom7357, chip, [&](auto& b) {
      fill(b);
      if (ChipHasChecksum(chip)) b.Checksum();
    });
    ASSERT_TRUE(InsertSerialNumber(image, "SAME", kEeprom7357, {0, 0})) << round << Log();
    // The round and chip are printed because the descriptors themselves are not visible from the
    // seed.
    ASSERT_EQ(image, expected) << "round " << round << " chip " << int(chip);
  }
}

TEST_F(SerialInsertion, PreActionForQuillrunTakesTheSerialFromTheStation) {
  // Returns a fixed serial number, so the test needs no real station.
  class CFixedSerial : public ISerialNumberSource {
   public:
    std::string SerialNumber() const override { return "SN-77"; }
  } station;
  CImageRecord record;
  record.image = Image(kFlash7372, 12, [](auto& b) { b.String(1, "M"); });
  uint32_t status = 0;
  ASSERT_TRUE(PreActionForQuillrun(status, record, kFlash7372, station, {0, 0}));
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(record.image,
            Tagged(Image(kFlash7372, 12, [](auto& b) { b.String(1, "SN-77"); }), kFlash7372));

  // An image of 0xFF bytes has no area, so the insertion fails. The status must change from 0 to
  // kSaveSNFail, and the log gets a line of its own for it.
  record.image.assign(0x10000, 0xFF);
  EXPECT_FALSE(PreActionForQuillrun(status, record, kFlash7372, station, {0, 0}));
  EXPECT_EQ(status, uint32_t{kSaveSNFail});
  EXPECT_NE(Log().find("----------------:\r\nSave SN Fail\r\n"), std::string::npos);
}
