#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/StatusCodes.h"
#include "device/OtpDownload.h"
#include "image/ImageBuilder.h"
#include "memory/otp/OtpDownloadFlow.h"
#include "sim/controller/SimBootIdentity.h"
#include "tests/memory/OtpTestStation.h"

namespace {

using Bytes = std::vector<uint8_t>;
using State = COtpSection::State;

constexpr uint8_t kChipId = 2;
constexpr uint8_t kStorageOtp = 0x60;

CImageBuilder OtpImage() {
  CImageLayout layout;
  layout.chipInfo = kChipId;
  CImageBuilder builder(layout, kChipId);
  builder.StorageKind(kStorageOtp);
  return builder;
}

// The hardware version and the EEPROM information first, as every OTP image has them.
CImageBuilder WithPrefix() {
  CImageBuilder builder = OtpImage();
  builder.HwVersion(0x7324, 0x1060).EepInfo(0x12);
  return builder;
}

Bytes CacheCode() { return OtpTestData(300, 5); }

Bytes TwoSectionImage() {
  return WithPrefix()
      .SmallCache(CacheCode())
      .VidPid(0x1BCF, 0x2C99, 0x0207)
      .String(1, "MAKER")
      .ConfigBlock(OtpTestData(120, 7))
      .Build();
}

Bytes OneSectionImage() {
  return WithPrefix().VidPid(0x1BCF, 0x2C99, 0x0207).String(1, "MAKER").Build();
}

uint16_t TotalLength(const Bytes& image) { return uint16_t(image[3] | image[4] << 8); }

Bytes Slice(const Bytes& bytes, size_t from, size_t to) {
  return Bytes(bytes.begin() + from, bytes.begin() + to);
}

TEST(OtpDownloadTest, TheImageIsCutIntoTheSmallCacheCodeAndTheRest) {
  const Bytes image = TwoSectionImage();
  const size_t total = TotalLength(image);
  const size_t d = 308;  // the cache code descriptor: 8 bytes and its data
  ASSERT_EQ(image[15 + 1] & 0x3F, 39);

  COtpTestStation log;  // for the trace lines
  COtpSection code = CutOtpSection(image, 0);
  for (const char* type : {"0x27", "0x04", "0x01", "0x1A"}) {
    EXPECT_TRUE(log.Logged(std::string("Find descriptor ") + type + "\r\n")) << type;
  }
  ASSERT_EQ(code.state, State::kReady);
  EXPECT_EQ(code.kind, 1);
  ASSERT_EQ(code.bytes.size(), 15 + d);
  EXPECT_EQ(Slice(code.bytes, 0, 6), (Bytes{kStorageOtp, 0xA5, kChipId << 3 | 3, uint8_t(15 + d),
                                            uint8_t((15 + d) >> 8), 3}));
  EXPECT_EQ(Slice(code.bytes, 6, 15 + d), Slice(image, 6, 15 + d));

  COtpSection rest = CutOtpSection(image, 1);
  ASSERT_EQ(rest.state, State::kReady);
  EXPECT_EQ(rest.kind, 0);
  ASSERT_EQ(rest.bytes.size(), total - d);
  // Four descriptors follow the prefix; the section keeps the two of the prefix and three.
  EXPECT_EQ(Slice(rest.bytes, 0, 6), (Bytes{kStorageOtp, 0xA5, kChipId << 3 | 1, uint8_t(total - d),
                                            uint8_t((total - d) >> 8), 5}));
  EXPECT_EQ(Slice(rest.bytes, 6, 15), Slice(image, 6, 15));
  EXPECT_EQ(Slice(rest.bytes, 15, rest.bytes.size()), Slice(image, 15 + d, total));

  // Without a small cache code there is one section: the area as it stands.
  const Bytes single = OneSectionImage();
  EXPECT_EQ(CutOtpSection(single, 0).state, State::kAbsent);
  COtpSection whole = CutOtpSection(single, 1);
  ASSERT_EQ(whole.state, State::kReady);
  EXPECT_EQ(whole.bytes, Slice(single, 0, TotalLength(single)));
}

TEST(OtpDownloadTest, AnAreaNotLaidOutAsTheCutAssumesIsRefused) {
  struct Row {
    const char* name;
    std::function<Bytes()> image;
  };
  const Row rows[] = {
      {"no signature",
       [] {
         Bytes image = TwoSectionImage();
         image[1] = 0x00;
         return image;
       }},
      {"no hardware version",
       [] { return OtpImage().EepInfo(0x12).SmallCache(CacheCode()).VidPid(1, 2, 3).Build(); }},
      {"no EEPROM information",
       [] {
         return OtpImage()
             .HwVersion(0x7324, 0x1060)
             .SmallCache(CacheCode())
             .VidPid(1, 2, 3)
             .Build();
       }},
      {"the cache code behind another descriptor",
       [] { return WithPrefix().VidPid(1, 2, 3).SmallCache(CacheCode()).Build(); }},
      {"an area longer than the image",
       [] {
         Bytes image = TwoSectionImage();
         image.resize(TotalLength(image) - 1);
         return image;
       }},
      {"the cache code running past the area",
       [] { return WithPrefix().SmallCache(CacheCode()).TotalLength(200).Build(); }},
      {"a descriptor that cannot be stepped over",
       [] {
         const uint8_t broken[] = {0x40, 0x04, 0x01};  // length 64, three bytes left
         return WithPrefix().VidPid(1, 2, 3).RawDescriptor(broken).Count(9).Build();
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes image = row.image();
    EXPECT_EQ(CutOtpSection(image, 0).state, State::kCutFailed);
    EXPECT_EQ(CutOtpSection(image, 1).state, State::kCutFailed);
  }
}

// Every descriptor below the total length counts in section 1, whatever the header's count
// says: one that its class refuses is cut with the rest, and a type-56 length of 1023 is a
// plain length outside the 7324 family.
TEST(OtpDownloadTest, TheCutCountsEveryDescriptorBelowTheTotalLength) {
  const Bytes shortVidPid = {6, 4, 1, 2, 3, 4};  // too short for its class
  Bytes type56(1023, 0x08);
  type56[0] = 0xFF, type56[1] = 0xC0 | 56;
  struct Row {
    const char* name;
    uint8_t chip;
    std::function<void(CImageBuilder&)> rest;  // after the cache code
    uint8_t count;                             // of section 1
  } rows[] = {
      {"a refused descriptor and a count of 0", kChipId,
       [&](CImageBuilder& b) {
         b.VidPid(1, 2, 3).RawDescriptor(shortVidPid).String(1, "MAKER").Count(0);
       },
       5},
      {"type 56 of 1023 bytes in the 7375X family", 6,
       [&](CImageBuilder& b) { b.RawDescriptor(type56).String(1, "MAKER"); }, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CImageLayout layout;
    layout.chipInfo = row.chip;
    CImageBuilder builder(layout, row.chip);
    builder.StorageKind(kStorageOtp).HwVersion(0x7324, 0x1060).EepInfo(0x12);
    builder.SmallCache(CacheCode());
    row.rest(builder);
    const Bytes image = builder.Build();
    const size_t total = TotalLength(image), d = 308;
    COtpSection rest = CutOtpSection(image, 1);
    ASSERT_EQ(rest.state, State::kReady);
    ASSERT_EQ(rest.bytes.size(), total - d);
    EXPECT_EQ(rest.bytes[5], row.count);
    EXPECT_EQ(Slice(rest.bytes, 15, rest.bytes.size()), Slice(image, 15 + d, total));
  }
}

struct Download {
  explicit Download(COtpTestStation& s) : station(s), otp(s, s), writer(s, s, otp) {}
  int Run(const Bytes& image, bool correct) {
    OtpSectionCut cut = [&image](int section) { return CutOtpSection(image, section); };
    return correct ? writer.OTP_ForCorrectDownload(cut) : writer.OTP_ForNormalDownload(cut);
  }
  COtpTestStation& station;
  CMpFlow_OTP otp;
  COtpSectionWriter writer;
};

// What the controller boots after the download, read through its tables, is the image.
void ExpectBootsTheImage(COtpTestStation& s, const Bytes& image) {
  auto code = s.otp->BootBlock(kVdFlagCode);
  auto config = s.otp->BootBlock(kVdFlagConfig);
  ASSERT_TRUE(config.has_value());
  COtpSection section0 = CutOtpSection(image, 0), section1 = CutOtpSection(image, 1);
  EXPECT_EQ(config->bytes, section1.bytes);
  if (section0.state == State::kAbsent) {
    EXPECT_FALSE(code.has_value());
    EXPECT_EQ(config->bytes, Slice(image, 0, TotalLength(image)));
    return;
  }
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(code->bytes, section0.bytes);
  // The two blocks put together again give the area: the prefix, the cache code, the rest.
  Bytes joined = Slice(image, 0, 6);
  joined.insert(joined.end(), code->bytes.begin() + 6, code->bytes.end());
  joined.insert(joined.end(), config->bytes.begin() + 15, config->bytes.end());
  EXPECT_EQ(joined, Slice(image, 0, TotalLength(image)));
  EXPECT_EQ(s.controller->CodeMode(), SimCodeMode::kCache) << "the new code runs";
}

TEST(OtpDownloadTest, BothVariantsWriteEverySectionAndRestartOnTheNewCode) {
  struct Row {
    const char* name;
    bool correct;
    Bytes image;
    std::vector<Bytes> records;
  };
  const Bytes two = TwoSectionImage(), one = OneSectionImage();
  const uint32_t d = 15 + 308, rest = TotalLength(two) - 308, whole = TotalLength(one);
  const Row rows[] = {
      {"with repair, two sections",
       true,
       two,
       {{0, 0, uint8_t(d >> 8), uint8_t(d), kVdFlagCode},
        {uint8_t(d >> 8), uint8_t(d), uint8_t(rest >> 8), uint8_t(rest), kVdFlagConfig}}},
      {"without repair, two sections",
       false,
       two,
       {{0, 0, uint8_t(d >> 8), uint8_t(d), kVdFlagCode},
        {uint8_t(d >> 8), uint8_t(d), uint8_t(rest >> 8), uint8_t(rest), kVdFlagConfig}}},
      {"with repair, one section",
       true,
       one,
       {{0, 0, uint8_t(whole >> 8), uint8_t(whole), kVdFlagConfig}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    COtpTestStation s;
    s.otp->SetFailingByte(20);  // inside the first section either way
    SimPresentStoredIdentity(*s.controller);
    Download download(s);
    EXPECT_EQ(download.Run(row.image, row.correct), 1);
    EXPECT_EQ(s.Failures(), std::vector<uint64_t>{});
    for (size_t n = 0; n < row.records.size(); ++n) EXPECT_EQ(s.Record(n), row.records[n]) << n;
    EXPECT_EQ(s.Record(row.records.size()), Bytes(5, 0));
    EXPECT_EQ(s.restarts, 1);
    EXPECT_EQ(s.Posted(kMsgStatusText).back(), kResetToNewCode);
    ExpectBootsTheImage(s, row.image);
    if (row.image == one) {
      EXPECT_EQ(s.controller->CodeMode(), SimCodeMode::kRom);
    } else {
      EXPECT_EQ(s.controller->PresentedIdentity().manufacturer, "MAKER");
    }
  }
}

// The sections' data goes in the largest data control the camera takes, not 8 bytes a
// transfer, and the data control is back at 8 bytes when the download ends, passed or failed.
TEST(OtpDownloadTest, TheSectionsMoveInTheLargestDataControlAndEndAtEightBytes) {
  for (bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "the OTP locked" : "written");
    COtpTestStation s;
    s.optionWord &= ~kOptionRestartOnNewCode;  // the camera keeps its data control
    if (locked) s.controller->PokeMemory(0xFD0C, std::vector<uint8_t>{0x08});
    uint16_t largest = 0;
    s.controller->SetTransferObserver([&largest](const CSimTransfer& t, const TransferResult& r) {
      if (r.ok() && t.IsClassRequest() && t.Selector() == kSelectorData)
        largest = std::max(largest, t.length);
    });
    Download download(s);
    EXPECT_EQ(download.Run(TwoSectionImage(), false), locked ? 0 : 1);
    EXPECT_EQ(largest, kMaxDataControlSize);
    EXPECT_EQ(s.controller->DataControlSize(), 8);
  }
}

TEST(OtpDownloadTest, ASecondImageGoesBehindTheFirstAndReplacesBothItsBlocks) {
  COtpTestStation s;
  const Bytes first = TwoSectionImage();
  const Bytes second = WithPrefix()
                           .SmallCache(OtpTestData(280, 11))
                           .VidPid(0x1BCF, 0x2C99, 0x0208)
                           .String(1, "OTHER")
                           .Build();
  ASSERT_EQ(Download(s).Run(first, true), 1);
  ASSERT_EQ(Download(s).Run(second, true), 1);
  EXPECT_EQ(s.Failures(), std::vector<uint64_t>{});
  EXPECT_EQ(s.Record(0)[4], 0xFF);
  EXPECT_EQ(s.Record(1)[4], 0xFF);
  const uint32_t firstEnd = TotalLength(first) + 15;
  EXPECT_EQ(s.Record(2), (Bytes{uint8_t(firstEnd >> 8), uint8_t(firstEnd), 0x01, 0x2F,
                                kVdFlagCode}));  // 15 + 8 + 280 bytes
  EXPECT_EQ(s.Record(3)[4], kVdFlagConfig);
  ExpectBootsTheImage(s, second);
}

// A download cut short inside the configuration section leaves its bytes behind the code
// block. Downloading the same image again cannot repair the code section there (other bytes
// lie there) but repairs the configuration section; the camera then holds the image, yet the
// download must not report a burn it did not make.
TEST(OtpDownloadTest, ASectionWhoseRepairIsRefusedFailsTheDownload) {
  struct Row {
    const char* name;
    bool correct;  // "OTP Repair Alert" 1: the download that repairs; 0: the one that does not
    std::vector<uint64_t> failures;
    std::vector<std::string> messages;
    bool configRepaired;
  };
  const std::string begin = "Last OTP Write Abormal, Begin to Repair!!!";
  const Row rows[] = {
      {"with repair",
       true,
       {kOTPRepairFailPleaseSetOriginalFw},
       {begin, begin, "OTP Repair Fail,Please set original fw under the download tool!!!\n"},
       true},
      {"without repair",
       false,
       {kLastOTPWriteAbnormal},
       {begin, "Please set OTP Repair Alert to be 1 in config.ini!!!"},
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    COtpTestStation s;
    const Bytes image = TwoSectionImage();
    const uint32_t d = 15 + 308;
    s.otp->LosePowerAfter(d + 5 + 100);  // section 0, its record, 100 bytes of section 1
    EXPECT_EQ(Download(s).Run(image, true), 0);
    s.PowerBack();
    s.posts.clear();
    s.messages.clear();
    ASSERT_EQ(s.Record(0)[4], kVdFlagCode);
    ASSERT_EQ(s.Record(1), Bytes(5, 0));

    s.SetRepairAlert(row.correct ? 1 : 0);
    EXPECT_EQ(Download(s).Run(image, row.correct), 0);
    EXPECT_EQ(s.Failures(), row.failures);
    EXPECT_EQ(s.messages, row.messages);
    EXPECT_EQ(s.restarts, 0) << "no restart after a failed download";
    EXPECT_EQ(s.Record(0)[4], kVdFlagCode);
    EXPECT_EQ(s.Record(1)[4], row.configRepaired ? kVdFlagConfig : 0);
    if (row.configRepaired) {
      EXPECT_EQ(s.otp->BootBlock(kVdFlagConfig)->bytes, CutOtpSection(image, 1).bytes);
    }
  }
}

// A power loss at any byte of a burn over an earlier one, and part-way through that byte with
// any subset of its bits, leaves an OTP that the same image completes: its download passes,
// or repairs the section that was cut and the next one passes. Another image never passes
// without being what the camera boots, and refused, it leaves the OTP to the original image.
TEST(OtpDownloadTest, APowerLossAtAnyBitOfABurnLeavesAnOtpTheSameImageCompletes) {
  const Bytes earlier = WithPrefix().SmallCache(OtpTestData(24, 3)).String(1, "OLD").Build();
  const Bytes image = WithPrefix().SmallCache(OtpTestData(24, 5)).String(1, "NEW").Build();
  const Bytes other = WithPrefix().SmallCache(OtpTestData(24, 8)).String(1, "ANY").Build();
  const uint32_t earlierEnd = TotalLength(earlier) + 15;
  // Cells that never take, in the earlier burn and in each section of the one that is cut (at
  // bytes that are not 0), so that correction entries are written and cleared too.
  const Bytes config = CutOtpSection(image, 1).bytes;
  const uint32_t configByte =
      uint32_t(std::find_if(config.begin() + 16, config.end(), [](uint8_t b) { return b != 0; }) -
               config.begin());
  const uint32_t codeLength = uint32_t(CutOtpSection(image, 0).bytes.size());
  const std::vector<uint32_t> failing = {30, 60, earlierEnd + 30,
                                         earlierEnd + codeLength + configByte};
  auto station = [&](const Bytes& state) {
    auto s = std::make_unique<COtpTestStation>();
    for (uint32_t a : failing) s->otp->SetFailingByte(a);
    s->otp->Poke(0, state);
    return s;
  };
  COtpTestStation blank;
  for (uint32_t a : failing) blank.otp->SetFailingByte(a);
  ASSERT_EQ(Download(blank).Run(earlier, true), 1);
  const Bytes start = blank.Bytes(0, kOtpSize);

  // The OTP after the burn lost its power once `k` bytes were programmed.
  auto cutAfter = [&](uint32_t k, bool& finished) {
    auto s = station(start);
    s->otp->LosePowerAfter(k);
    finished = Download(*s).Run(image, true) == 1;
    return s->Bytes(0, kOtpSize);
  };
  // The download of `bytes` passes, or repairs what was cut (41939, since it did not write
  // every section) and the next one passes.
  auto completes = [](COtpTestStation& s, const Bytes& bytes) {
    s.posts.clear();
    if (Download(s).Run(bytes, true) != 1) {
      EXPECT_EQ(s.Failures(), std::vector<uint64_t>{kOTPRepairFailPleaseSetOriginalFw});
      s.posts.clear();
      EXPECT_EQ(Download(s).Run(bytes, true), 1);
    }
    EXPECT_EQ(s.Failures(), std::vector<uint64_t>{});
    ExpectBootsTheImage(s, bytes);
  };
  auto expectRecovers = [&](const Bytes& state) {
    completes(*station(state), image);
    // Another image passes only as what the camera boots. Refused, it asks for the original
    // image, which still completes.
    auto s = station(state);
    if (Download(*s).Run(other, true) == 1) {
      ExpectBootsTheImage(*s, other);
    } else {
      EXPECT_EQ(s->Failures(), std::vector<uint64_t>{kOTPRepairFailPleaseSetOriginalFw});
      completes(*s, image);
    }
  };

  bool finished = false;
  Bytes state = cutAfter(0, finished);
  uint32_t cuts = 0;
  for (uint32_t k = 0; !finished; ++k, ++cuts) {
    const Bytes next = cutAfter(k + 1, finished);
    // The byte the (k+1)th program went to, and the bits it set there.
    std::vector<Bytes> torn = {state};
    for (uint32_t a = 0; a < kOtpSize; ++a) {
      const uint8_t added = next[a] & ~state[a];
      if (!added) continue;
      std::vector<uint8_t> subsets;
      if (std::popcount(added) <= 4) {
        for (uint8_t sub = uint8_t((added - 1) & added); sub; sub = uint8_t((sub - 1) & added)) {
          subsets.push_back(sub);
        }
      } else {
        for (int bit = 0; bit < 8; ++bit) {
          if (!(added & (1 << bit))) continue;
          subsets.push_back(uint8_t(1 << bit));
          subsets.push_back(uint8_t(added & ~(1 << bit)));
        }
      }
      for (uint8_t sub : subsets) {
        Bytes partial = state;
        partial[a] |= sub;
        torn.push_back(partial);
      }
    }
    for (size_t i = 0; i < torn.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "cut after " << k << " bytes, torn state " << i);
      expectRecovers(torn[i]);
    }
    state = next;
  }
  // Every byte of both sections and their records at least.
  EXPECT_GE(cuts, CutOtpSection(image, 0).bytes.size() + CutOtpSection(image, 1).bytes.size() +
                      2 * kVdRecordSize);
  auto whole = station(start);
  ASSERT_EQ(Download(*whole).Run(image, true), 1);
  EXPECT_EQ(whole->InUseEntries().size(), 2u) << "correction entries written, the old cleared";
}

}  // namespace
