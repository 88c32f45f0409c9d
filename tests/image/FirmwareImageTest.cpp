/*
 * Checks the way from an image file to the texts shown about it. LoadImage fills a record's two
 * buffers, LocateConfigArea finds the configuration area and sets the chip and page fields,
 * ParseImage keeps the offset, and ReadImageInfo collects strings, ids and versions. The context
 * carries the layout, the memory type code and the message callback, and the tests look at what a
 * call leaves in record and context. A failed load must leave no image behind, and a failed search
 * a chip id of 0xFF.
 */
#include "image/FirmwareImage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/ChipModels.h"
#include "image/ImageBuilder.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// The flash area starts at 0xEE00 with 512 bytes of room and has its tag 510 bytes in, while the
// EEPROM area starts at 0. The two cover both places LocateConfigArea searches.
const CImageLayout kFlash7372{0xEE00, 512, 0xEFFE, 12, "VTX7372"};
const CImageLayout kEeprom7357{0, 8192, 0, 3, "VTX7357"};

class ImageFiles : public testing::Test {
 protected:
  // A fresh directory of its own: a name from the pid alone may be one a dead process of the
  // same pid left behind, with its files still in it.
  ImageFiles() {
    std::string pattern = (fs::temp_directory_path() / "lc_image_XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs the string's writable buffer. On failure
    // m_dir stays empty.
    if (::mkdtemp(pattern.data())) {
      m_dir = pattern;
      fs::create_directories(m_dir / "sub" / "folder");
    }
  }
  // A fatal assertion cannot be used in a constructor, so the result is checked here, before the
  // test body runs.
  void SetUp() override { ASSERT_FALSE(m_dir.empty()) << "mkdtemp failed"; }
  ~ImageFiles() override {
    if (!m_dir.empty()) fs::remove_all(m_dir);
  }
  // The parent folder must exist already; the constructor makes "sub" for this. Size 0 gives an
  // empty file.
  void Write(const std::string& name, size_t size) {
    std::ofstream file(m_dir / name, std::ios::binary);
    Bytes bytes(size, 0x5A);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
  }
  fs::path m_dir;
};

}  // namespace

TEST_F(ImageFiles, LoadImageTakesExistingFilesUpTo16MiB) {
  Write("sub/fw.vxf", 3000);
  Write("empty.vxf", 0);
  // One byte over the limit is refused, while a file of exactly the limit still loads.
  Write("big.vxf", kMaxImageFileSize + 1);
  Write("max.vxf", kMaxImageFileSize);
  struct Case {
    std::string path;
    bool ok;
    size_t size;
  } cases[] = {
      {"sub/fw.vxf", true, 3000},
      {"sub\\fw.vxf", true, 3000},
      {(m_dir / "sub/fw.vxf").string(), true, 3000},
      {"max.vxf", true, kMaxImageFileSize},
      {"big.vxf", false, 0},
      {"empty.vxf", false, 0},
      {"sub/folder", false, 0},
      {"missing.vxf", false, 0},
      {"", false, 0},
  };
  // Relative paths are resolved against the second argument, and a backslash works as a separator.
  // A folder, a missing file and an empty path fail like an unusable file.
  for (const auto& c : cases) {
    CImageRecord record;
    record.image.assign(10, 1);  // a previous image never survives a failed load
    record.parseResult = 0;
    record.imagePath = c.path;
    EXPECT_EQ(LoadImage(record, m_dir.string()), c.ok) << c.path;
    // The expected size is 0 for refused paths, so there both buffers must have been emptied.
    EXPECT_EQ(record.image.size(), c.size) << c.path;
    EXPECT_EQ(record.copy, record.image) << c.path;
    EXPECT_FALSE(record.parseResult) << c.path;
    if (c.ok) {
      EXPECT_TRUE(fs::path(record.imagePath).is_absolute()) << c.path;
    }
  }
}

TEST(LocateConfigArea, FindsTheAreaAtConfigAddressElseAtTheStart) {
  const Bytes flash = CImageBuilder(kFlash7372, 12).String(1, "M").Build();
  Bytes noSignatureAtA = flash;
  // Changing one byte of the signature is enough to hide the area.
  noSignatureAtA[0xEE01] = 0;
  Bytes atStart = CImageBuilder(kEeprom7357, 12).String(1, "M").Build();
  atStart.resize(0xEE00);  // as long as "ConfigAddress": only offset 0 is searched
  const Bytes eeprom = CImageBuilder(kEeprom7357, 3).String(1, "M").Build();
  struct Case {
    const char* what;
    CImageLayout layout;
    Bytes image;
    std::optional<uint32_t> offset;
    uint8_t chipId, atStartFlag;
    uint32_t pageStart;
  } cases[] = {
      {"flash image", kFlash7372, flash, 0xEE00, 12, 0, 0xE000},
      {"no signature at the address, none at 0", kFlash7372, noSignatureAtA, std::nullopt, 0xFF},
      {"short image with the area at 0", kFlash7372, atStart, 0, 12, 1},
      {"EEPROM image", kEeprom7357, eeprom, 0, 3, 1},
      {"all 0xFF", kFlash7372, Bytes(0x10000, 0xFF), std::nullopt, 0xFF},
      {"two bytes", kEeprom7357, Bytes{0x12, 0xA5}, std::nullopt, 0xFF},
  };
  for (const auto& c : cases) {
    CImageRecord record;
    // A start value other than 0xFF shows that a failed search resets the chip.
    record.chipId = 7;
    CImageContext context{c.layout};
    EXPECT_EQ(LocateConfigArea(record, context, c.image), c.offset) << c.what;
    EXPECT_EQ(record.chipId, c.chipId) << c.what;
    if (!c.offset) continue;
    EXPECT_EQ(record.configAtStart, c.atStartFlag) << c.what;
    // 0xEE00 rounded down to a multiple of 4096 is 0xE000, the start of the page that holds the
    // area.
    if (c.layout.configAddress && c.offset == c.layout.configAddress) {
      EXPECT_EQ(record.configPageStart, c.pageStart) << c.what;
      EXPECT_EQ(record.configPageLength, 4096u) << c.what;
    }
  }
}

TEST(LocateConfigArea, AreaAtTheStartSharesItsPageWithTheSmallCacheCode) {
  const Bytes data(40, 0x39);
  CImageBuilder builder(kEeprom7357, 19);
  builder.String(1, "Maker").SmallCache(data).Descriptor(20, Bytes(70, 1));
  const Bytes image = builder.Build();
  CImageRecord record;
  CImageContext context{kEeprom7357};
  ASSERT_EQ(LocateConfigArea(record, context, image), 0u);
  // The area header takes 6 bytes, "Maker" 2 + 2 + 5 = 9 and the cache descriptor 8 + 40 = 48, so
  // the cache ends at 63. The last descriptor adds 2 + 70 bytes, for a total of 135.
  const uint32_t pastCache = 6 + 9 + 48;
  const uint32_t total = pastCache + 72;
  // The page starts at 63 rounded down to 16 bytes, which is 48. Its length is 128 - 48 + 48 =
  // 128.
  EXPECT_EQ(record.configPageStart, pastCache & ~15u);
  EXPECT_EQ(record.configPageLength, (total & ~15u) - (pastCache & ~15u) + 48);
}

TEST(ParseImage, ParsesOnlyTheRecordsOwnBuffers) {
  CImageRecord record;
  record.image = CImageBuilder(kFlash7372, 12).String(1, "M").Build();
  record.copy = record.image;
  CImageContext context{kFlash7372};
  // Same bytes at another address: ParseImage tells the record's buffers by pointer, not by
  // content.
  Bytes foreign = record.image;
  EXPECT_FALSE(ParseImage(record, context, foreign.data(), foreign.size()));
  EXPECT_TRUE(ParseImage(record, context, record.copy.data(), record.copy.size()));
  EXPECT_TRUE(ParseImage(record, context, record.image.data(), record.image.size()));
  EXPECT_EQ(record.parseResult, 0xEE00u);
  EXPECT_EQ(record.chipId, 12);

  record.image.assign(record.image.size(), 0xFF);
  EXPECT_FALSE(ParseImage(record, context, record.image.data(), record.image.size()));
  EXPECT_EQ(record.chipId, 0xFF) << "a failed parse never matches a controller";
  EXPECT_FALSE(ChipFitsController(record.chipId, 12));
}

TEST(ReadImageInfo, IdentityTextsOfTheImage) {
  Bytes cache(256, 0);
  // The last five bytes become 1 to 5. The cache version shows the first of them alone and then
  // two pairs with the higher address first: 01, 03 02, 05 04.
  for (int i = 251; i < 256; ++i) cache[i] = static_cast<uint8_t>(i - 250);
  CImageBuilder builder(kFlash7372, 12);
  builder.String(1, "Maker")
      .String(3, "SN-1")
      .VidPid(0x2E1A, 0xB0C4, 0x0A1F)
      .String(7, "Iad")
      .SmallCache(cache);
  Bytes image = builder.Build();
  // The code version is read from 0x1003..0x1007 in the same order: A3, then A5 A4, then A7 A6.
  image[0x1003] = 0xA3, image[0x1004] = 0xA4, image[0x1005] = 0xA5;
  image[0x1006] = 0xA6, image[0x1007] = 0xA7;
  CImageRecord record;
  CImageContext context{kFlash7372};
  ASSERT_TRUE(ReadImageInfo(record, context, image));
  EXPECT_EQ(record.string1, "Maker");
  EXPECT_EQ(record.string3, "SN-1");
  EXPECT_EQ(record.vidPidText, "VID_2E1A&PID_B0C4");
  EXPECT_EQ(record.revText, "0a1f");
  EXPECT_EQ(record.string7, "Iad");
  EXPECT_EQ(record.codeVersionText, "0xA3A5A4A7A6");
  EXPECT_EQ(record.cacheVersionText, "0x01-0302-0504");
  // Bytes 3..4 of the area header hold a length, low byte first, which the page length must equal
  // here.
  EXPECT_EQ(record.configPageLength, image[0xEE03] | (image[0xEE04] << 8));

  // 4128 bytes or fewer carry no code version.
  Bytes small = CImageBuilder(kEeprom7357, 12).VidPid(1, 2, 3).ImageSize(4128).Build();
  CImageContext eeprom{kEeprom7357};
  // The record is used again, so the empty string1 below also shows that "Maker" from the first
  // image is gone.
  ASSERT_TRUE(ReadImageInfo(record, eeprom, small));
  EXPECT_EQ(record.vidPidText, "VID_0001&PID_0002");
  EXPECT_EQ(record.codeVersionText, "");
  EXPECT_EQ(record.string1, "");
}

TEST(ReadImageInfo, SetsTheMemoryTypeCodeFromTheStorageKind) {
  struct Case {
    uint8_t kind;
    uint32_t code;
  } cases[] = {{0x11, 2}, {0x12, 3}, {0x40, 4}, {0x60, 6},
               {0x30, 0}, {0x55, 0}, {0x61, 0}, {0x77, 99}};
  for (const auto& c : cases) {
    Bytes image = CImageBuilder(kEeprom7357, 3).StorageKind(c.kind).String(1, "M").Build();
    CImageRecord record;
    // The context starts with 99. Kind 0x77 leaves that value alone, whereas 0x30, 0x55 and 0x61
    // set 0.
    CImageContext context{kEeprom7357, 99};
    EXPECT_TRUE(ReadImageInfo(record, context, image));
    EXPECT_EQ(context.memoryTypeCode, c.code) << int(c.kind);
  }
}

TEST(ReadImageInfo, CorruptedAreaIsShownToTheOperator) {
  const Bytes zeroLength = {0x00, 0x05};
  // A descriptor of length 0 gives no step to the next one, so the walk through the area has to
  // stop with an error.
  Bytes image = CImageBuilder(kEeprom7357, 3).String(1, "M").RawDescriptor(zeroLength).Build();
  CImageRecord record;
  std::vector<std::string> shown;
  CImageContext context{kEeprom7357, 0, [&](const char* text) { shown.push_back(text); }};
  EXPECT_FALSE(ReadImageInfo(record, context, image));
  EXPECT_EQ(shown, std::vector<std::string>{"Config file corrupted"});
  // An image without an area fails silently: the count of messages stays at 1.
  EXPECT_FALSE(ReadImageInfo(record, context, Bytes(100, 0xFF)));
  EXPECT_EQ(shown.size(), 1u);
}

TEST(ReadImageInfo, TheVAC6250ReadsItsAreaAtTheStartOfSmallImages) {
  const CImageLayout high{0x2000, 512, 0x3FFE, 21, "VAC6250"};
  // The image holds two readable areas, "Start" at 0 and "High" at 0x2000, so string1 tells which
  // one was read.
  CImageBuilder atStart(CImageLayout{0, 512, 0, 21, ""}, 21);
  Bytes image = atStart.String(1, "Start").ImageSize(16384).Build();
  const Bytes upper = CImageBuilder(high, 21).String(1, "High").Area();
  std::copy(upper.begin(), upper.end(), image.begin() + 0x2000);
  struct Case {
    const char* icName;
    uint32_t memoryType;
    size_t size;
    const char* string1;
  } cases[] = {
      {"VAC6250", 3, 16384, "Start"},  // exactly 16384 bytes
      {"VAC6250", 6, 20000, "Start"},  // OTP
      {"VAC6250", 0, 16000, "Start"},  // flash below 16384 bytes
      {"VAC6250", 0, 20000, "High"},  {"VAC6254", 6, 16384, "High"},
  };
  for (const auto& c : cases) {
    Bytes sized = image;
    // Even the shortest size, 16000, ends well past the area at 0x2000, so both areas are present
    // in each case.
    sized.resize(c.size, 0xFF);
    CImageLayout layout = high;
    layout.icName = c.icName;
    CImageRecord record;
    CImageContext context(layout, c.memoryType);
    ASSERT_TRUE(ReadImageInfo(record, context, sized)) << c.icName << " " << c.size;
    EXPECT_EQ(record.string1, c.string1) << c.icName << " " << c.size;
  }
}
