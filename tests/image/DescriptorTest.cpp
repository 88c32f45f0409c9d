/*
 * Checks how single descriptors of a configuration area are read, given a class and written. A
 * two-byte or extended header gives type and total length, the factory turns type and chip into an
 * object, Parse fills that object from the bytes, and Serialize writes it into a caller's buffer.
 * The main rule is that a descriptor which parses is written back byte for byte, apart from the
 * reserved bits of the system configuration. Payloads that a class cannot hold must be refused by
 * Parse.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/DescDataBlocks.h"
#include "image/DescLayouts.h"
#include "image/DescString.h"
#include "image/DescTables.h"
#include "image/DescriptorFactory.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a descriptor with the two-byte header: byte 0 takes the low eight bits of the length,
// byte 1 takes bits 9..8 above the six-bit type. Length 302 with type 56 gives 0x2E and 0x78. The
// length counts the header, so it must be at least 2, and above 1023 it no longer fits.
Bytes Desc(uint8_t type, size_t length, uint8_t fill = 0x11) {
  Bytes bytes(length, fill);
  bytes[0] = static_cast<uint8_t>(length & 0xFF);
  bytes[1] = static_cast<uint8_t>(((length >> 8) << 6) | type);
  return bytes;
}

// A refused Serialize comes back as an empty vector, which cannot equal a written descriptor since
// even the shortest has a header. The buffer is cut to TotalLength, so comparing the result also
// checks the reported length.
Bytes Serialized(CDescriptor& d, size_t room = 70000) {
  Bytes out(room);
  if (!d.Serialize(out)) return {};
  out.resize(d.TotalLength());
  return out;
}

}  // namespace

TEST(DescHeader, DecodesLengthsAndRefusesHeadersThatCannotBeStepped) {
  struct Case {
    Bytes bytes;
    bool ok;
    uint8_t type;
    uint16_t total;
  } cases[] = {
      {{0x2C, 0x41}, true, 1, 300},  // length bits 9..8 in byte 1
      {{0x08, 0x04}, true, 4, 8},
      {{0x00, 0x04}, false},                       // length 0 would never advance
      {{0x01, 0x04}, false},                       // length 1 cannot hold the header
      {{0xFF, 0xDA, 0x00, 0x10}, true, 26, 4096},  // extended: bytes 2..3
      {{0xFF, 0xE7, 0x03, 0x00}, false},           // extended length below 4
      {{0xFF, 0xE7, 0x03}, false},                 // extended length not there
      {{0xFF, 0xC5}, true, 5, 1023},               // 1023 is a plain length for type 5
      {{0x05}, false},
  };
  // The bytes 0x2C 0x41 read as 0x2C + (1 << 8) = 300 with type 1. All ten length bits set mark
  // the extended form for types 26 and 39, whose length then stands low byte first in bytes 2..3:
  // 0x00 0x10 is 4096.
  for (const auto& c : cases) {
    auto h = ReadDescHeader(CByteView(c.bytes));
    ASSERT_EQ(h.has_value(), c.ok) << int(c.bytes[0]);
    if (!c.ok) continue;
    EXPECT_EQ(h->type, c.type);
    EXPECT_EQ(h->total, c.total);
  }
}

// Type 56 takes the extended form only where the family's own class for it decodes that form.
TEST(DescHeader, Type56IsExtendedOnlyWhereItsClassDecodesIt) {
  // Read as a plain header this is 1023 bytes long, read as an extended one 0x0800 = 2048, so the
  // total shows which form was chosen.
  const Bytes type56 = {0xFF, 0xC0 | 56, 0x00, 0x08};
  for (int chip = 0; chip < 32; ++chip) {
    const bool extends =
        std::string(DescriptorClassName(56, uint8_t(chip))) == "CDescIspFWVariable_7324";
    EXPECT_EQ(ChipExtendsType56(uint8_t(chip)), extends) << chip;
    auto h = ReadDescHeader(CByteView(type56), uint8_t(chip));
    ASSERT_TRUE(h) << chip;
    EXPECT_EQ(h->extended, extends) << chip;
    EXPECT_EQ(h->total, extends ? 2048 : 1023) << chip;
    // Types 26 and 39 are extended in every family.
    const Bytes type39 = {0xFF, 0xC0 | 39, 0x00, 0x08};
    EXPECT_EQ(ReadDescHeader(CByteView(type39), uint8_t(chip))->total, 2048) << chip;
  }
  // Without a chip argument type 56 counts as plain.
  EXPECT_EQ(ReadDescHeader(CByteView(type56))->total, 1023);
}

TEST(DescriptorFactory, PicksTheCataloguedClassForTypeAndChip) {
  struct Case {
    uint8_t type, chip;
    const char* name;
  } cases[] = {
      {3, 0, "CDescStringSN"},
      {3, 14, "CDescStringSN"},
      {3, 31, "CDescStringSN"},
      {12, 17, "CDescStringIRIAD"},
      {33, 17, "CDescFrameRate"},
      {31, 0, "CDescCRC"},
      {31, 5, "CDescCRC"},
      {31, 17, "CDescI2SCodecCloseOutSetting"},
      {31, 2, "CDescDummy"},
      {31, 14, "CDescDummy"},
      {5, 9, "CDescSysConfig_7324"},
      {16, 8, "CDescUsbIFTest_7324"},
      {16, 9, "CDescUsbIFTest_7375X"},
      {10, 10, "CDescVideoFormat_7348"},
      {25, 6, "CDescDmicPara"},
      {56, 6, "CDescIspNoiseReduction_7375X"},
      {59, 6, "CDescIspZoom_7375X"},
      {39, 7, "CDescSmallCachecode_7361"},
      {26, 7, "CDescCFG_7324"},
      {22, 7, "CDescVendorRegSetting_7357"},
      {9, 5, "CDescWriteBack_7375H"},
      {36, 5, "CDescQtable"},
      {61, 5, "CDescIspGamma"},
      {61, 1, "CDescIspGamma_7342"},
      {26, 19, "CDescCFG_7324"},
      {64, 24, "CDescUACTop"},
      {47, 17, "CDescEndPointType"},
      {47, 0, "CDescDummy"},
      {5, 25, "CDescDummy"},
      {63, 200, "CDescDummy"},
  };
  // A pair without a class, such as type 63 on chip 200, gives a CDescDummy and not null. The name
  // lookup must agree with the object created.
  for (const auto& c : cases) {
    auto d = CreateDescriptor(c.type, c.chip);
    ASSERT_TRUE(d);
    EXPECT_STREQ(d->ClassName(), c.name) << int(c.type) << "/" << int(c.chip);
    EXPECT_STREQ(DescriptorClassName(c.type, c.chip), c.name);
  }
}

TEST(DescriptorFactory, EveryCataloguedNameIsAClassOfItsOwn) {
  // A name the table lists but no class serves would silently become a dummy.
  for (int chip = 0; chip < 32; ++chip)
    for (int type = 0; type < 75; ++type) {
      const char* name = DescriptorClassName(type, chip);
      EXPECT_STREQ(CreateDescriptor(type, chip)->ClassName(), name) << type << "/" << chip;
    }
}

// Descriptors that each class must write back byte for byte.
TEST(Descriptor, ParsedDescriptorsSerializeToTheirSourceBytes) {
  // The reserved bits of bytes 9 and 10 are left at 0 here, since the class clears them and the
  // result would differ from the source.
  Bytes sysConfig = Desc(5, 12, 0x0F);
  sysConfig[9] = 0x8F;   // flag A, value P
  sysConfig[10] = 0xCF;  // flags B and C, value Q
  Bytes gamma = Desc(61, 17, 0x20);
  Bytes longSysConfig = Desc(5, 14, 0xFF);  // longer than the class writes: kept as read
  Bytes vidpid = {8, 4, 0x1A, 0x2E, 0x34, 0x12, 0x00, 0x01};
  // The third byte counts itself, the type byte after it and the characters: 5 = 2 + 3. The outer
  // length of 7 adds the descriptor's own header.
  Bytes stringSn = {7, 3, 5, 3, 'A', 'B', 'C'};
  Bytes stringPadded = {9, 1, 5, 3, 'A', 'B', 'C', 0, 0};  // bytes after the characters
  Bytes fwShort = Desc(56, 302, 0x33);
  Bytes fwLong(2000, 0x44);
  fwLong[0] = 0xFF, fwLong[1] = 0xC0 | 56, fwLong[2] = 2000 & 0xFF, fwLong[3] = 2000 >> 8;
  Bytes fwLongAsShortPayload(100, 0x45);  // extended form for a small payload: kept as read
  fwLongAsShortPayload[0] = 0xFF, fwLongAsShortPayload[1] = 0xC0 | 56;
  fwLongAsShortPayload[2] = 100, fwLongAsShortPayload[3] = 0;
  // Bytes 4..5 hold the number of data bytes, so 4 + 2 + 4 makes the total of 10. The next
  // descriptor has one byte more than that count covers, and it must survive too.
  Bytes cfg = {0xFF, 0xC0 | 26, 10, 0, 4, 0, 1, 2, 3, 4};
  Bytes cfgTrailing = {0xFF, 0xC0 | 26, 11, 0, 4, 0, 1, 2, 3, 4, 9};
  Bytes aecShort = Desc(54, 5, 0x77);  // CDescIspAEC writes 8: a different length stays
  Bytes zoomUnderOwnType = Desc(59, 40, 0x59);
  Bytes dmicUnder25 = Desc(25, 7, 0x25);
  Bytes reg7357 = Desc(22, 20, 0x57);
  Bytes crc = Desc(31, 10, 0xC3);
  Bytes unknown = Desc(40, 33, 0x40);

  struct Case {
    uint8_t chip;
    Bytes bytes;
  } cases[] = {
      {0, sysConfig},
      {0, gamma},
      {1, longSysConfig},
      {3, vidpid},
      {3, stringSn},
      {3, stringPadded},
      {2, fwShort},
      {2, fwLong},
      {2, fwLongAsShortPayload},
      {2, cfg},
      {3, cfgTrailing},
      {0, aecShort},
      {6, zoomUnderOwnType},
      {6, dmicUnder25},
      {4, reg7357},
      {5, crc},
      {0, unknown},
  };
  for (const auto& c : cases) {
    // The low six bits of byte 1 are the type in both header forms.
    const uint8_t type = c.bytes[1] & 0x3F;
    auto d = CreateDescriptor(type, c.chip);
    ASSERT_TRUE(d->Parse(CByteView(c.bytes))) << d->ClassName();
    EXPECT_EQ(Serialized(*d), c.bytes) << d->ClassName();
  }
}

TEST(Descriptor, ClassesRefusePayloadsBeyondTheirStorage) {
  Bytes stringTooLong = Desc(1, 58, 'x');
  stringTooLong[2] = 56;  // 54 characters: one more than the object holds
  // A string length of 10 announces eight characters where two are left.
  Bytes stringPastEnd = {6, 1, 10, 3, 'A', 'B'};
  // A string length of 0 is below the two bytes it has to count for itself.
  Bytes stringNoBLength = {3, 1, 0};
  Bytes vidpidShort = Desc(4, 6);
  Bytes fwTooLong(8200, 0);
  fwTooLong[0] = 0xFF, fwTooLong[1] = 0xC0 | 56;
  fwTooLong[2] = 8200 & 0xFF, fwTooLong[3] = 8200 >> 8;  // payload 8196
  // Four data bytes are announced, two are present.
  Bytes cfgPastEnd = {0xFF, 0xC0 | 26, 8, 0, 4, 0, 1, 2};
  Bytes cfgShortForm = Desc(26, 10);
  Bytes cacheShortForm = Desc(39, 12);
  // Bytes 6..7 announce five data bytes, but two follow.
  Bytes cacheDataPastEnd = {0xFF, 0xC0 | 39, 10, 0, 0, 0, 5, 0, 1, 2};
  Bytes cacheTooLarge(8204, 0);  // 8196 data bytes
  // The total of 8204 is 8 bytes of header fields and 8196 of data, so the lengths agree and the
  // size alone is the reason to refuse.
  cacheTooLarge[0] = 0xFF, cacheTooLarge[1] = 0xC0 | 39;
  cacheTooLarge[2] = 8204 & 0xFF, cacheTooLarge[3] = 8204 >> 8;
  cacheTooLarge[6] = 8196 & 0xFF, cacheTooLarge[7] = 8196 >> 8;
  // In the form used on chip 7, bytes 4..5 hold 20 and bytes 6..7 hold 10, so the second value
  // lies below the first.
  Bytes cache5EndBeforeData = {0xFF, 0xC0 | 39, 10, 0, 20, 0, 10, 0, 1, 2};

  struct Case {
    uint8_t chip;
    Bytes bytes;
  } cases[] = {
      {0, Desc(61, 18)},  // 16 gamma points
      {6, Desc(59, 99)},  // zoom table above 96 bytes
      {0, stringTooLong},       {0, stringPastEnd},
      {0, stringNoBLength},     {0, vidpidShort},
      {2, fwTooLong},           {2, cfgPastEnd},
      {2, cfgShortForm},        {1, cacheShortForm},
      {1, cacheDataPastEnd},    {1, cacheTooLarge},
      {7, cache5EndBeforeData}, {0, Desc(31, 9)},  // checksum shorter than its sums
  };
  for (const auto& c : cases) {
    auto d = CreateDescriptor(c.bytes[1] & 0x3F, c.chip);
    EXPECT_FALSE(d->Parse(CByteView(c.bytes))) << d->ClassName() << " " << c.bytes.size();
  }
}

TEST(Descriptor, NewObjectsHoldTheirDefaultsAndBlocklessOnesRefuseToBeWritten) {
  CDescSysConfig sys;
  EXPECT_EQ(Serialized(sys),
            (Bytes{12, 5, 0x80, 0xFC, 0x0A, 0x7F, 0x15, 0x28, 0x03, 0x00, 0x00, 0x10}));
  CDescIspGamma gamma;
  EXPECT_EQ(Serialized(gamma),
            (Bytes{17, 61, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224}));
  CDescSmallCachecode cache5(5);
  EXPECT_FALSE(cache5.HasReserve());
  EXPECT_EQ(cache5.ReserveSize(), 64u);

  // A new object of either class has no data block yet, so Serialize fails although the buffer has
  // room.
  CDescCodeInfo code;
  CDescSmallCachecode cache;
  Bytes out(100);
  EXPECT_FALSE(code.Serialize(out));
  EXPECT_FALSE(cache.Serialize(out));

  CDescString s(3);
  ASSERT_TRUE(s.SetString("AB"));
  // Two header bytes, two string header bytes and two characters fill a buffer of 6 exactly.
  EXPECT_EQ(Serialized(s, 6), (Bytes{6, 3, 4, 3, 'A', 'B'}));
  EXPECT_TRUE(Serialized(s, 5).empty()) << "no room, nothing written";
}

TEST(Descriptor, SysConfigWritesItsReservedBitsAsZero) {
  Bytes source = Desc(5, 12, 0xFF);
  auto d = CreateDescriptor(5, 0);
  ASSERT_TRUE(d->Parse(CByteView(source)));
  Bytes expected = source;
  // 0x8F drops bits 6..4 of byte 9 and 0xCF drops bits 5..4 of byte 10; the other bits come back
  // set.
  expected[9] = 0x8F;
  expected[10] = 0xCF;
  EXPECT_EQ(Serialized(*d), expected);
}

TEST(Descriptor, VendorRegisterDataLength) {
  Bytes source = Desc(22, 20);
  auto d = CreateDescriptor(22, 3);
  ASSERT_TRUE(d->Parse(CByteView(source)));
  // The 20 bytes less the two of the header and four more leave 14. A class without register data,
  // such as the one for type 4, reports 0.
  EXPECT_EQ(d->DataLength(), 14);
  EXPECT_EQ(CreateDescriptor(4, 3)->DataLength(), 0);
}

TEST(DescLayouts, FixedLengthsOfTheCatalogue) {
  struct Case {
    const char* name;
    uint16_t length;
  } cases[] = {{"CDescUvcControlAttribute_7364", 136},
               {"CDescNFCalibrationTable_7375X", 93},
               {"CDescI2SEPGVolumeSetting", 56},
               {"CDescI2SEPJVolumeSetting", 32},
               {"CDescIspParam_7324", 50},
               {"CDescQtable", 0}};
  for (const auto& c : cases) {
    // CDescQtable is found with a length of 0, so an entry does not imply a fixed size.
    const CDescLayoutInfo* info = FindDescLayout(c.name);
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(info->fixedLength, c.length) << c.name;
  }
  // A new object of a fixed layout writes its length.
  CDescLayout uvc(*FindDescLayout("CDescUvcControlAttribute_7364"), 34);
  // Nothing was parsed, so the 136 bytes follow from the layout alone.
  EXPECT_EQ(Serialized(uvc).size(), 136u);
}
