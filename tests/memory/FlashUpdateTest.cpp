#include "memory/FlashUpdate.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "memory/AccelerateSetup.h"
#include "tests/memory/FaultyFlash.h"
#include "tests/memory/MemoryTestStation.h"

namespace {

// VTX7387: the tag at 0x0FFE, inside the first 4096-byte block.
constexpr const char* kFamily = "VTX7387";
constexpr size_t kImageSize = 0x1800;  // one full block and a half one

struct FlashStation {
  explicit FlashStation(bool viaExtUnit = false, const char* family = kFamily) {
    station = std::make_unique<CMemoryTestStation>(
        family,
        [this](CVirtualClock* clock) {
          auto part = std::make_unique<CFaultyFlash>(clock);
          flash = part.get();
          return part;
        },
        viaExtUnit);
    image = TestImage(kImageSize);
    image[0x0FFE] = 0x55;
    image[0x0FFF] = 0xAA;
  }
  int Update() {
    return RunOnImage(image, [&](std::span<uint8_t> bytes) {
      return CMpFlow_Flash(*station).FlashUpdate(bytes);
    });
  }
  std::vector<uint8_t> Slice(size_t at, size_t n) {
    auto all = station->Stored(at + n);
    return {all.begin() + at, all.end()};
  }

  CFaultyFlash* flash = nullptr;
  std::unique_ptr<CMemoryTestStation> station;
  std::vector<uint8_t> image;
};

TEST(FlashUpdateTest, BurnsVerifiesTagsAndRestartsOnTheNewCode) {
  struct Row {
    bool viaExtUnit;
    uint32_t extraOptions;
  };
  for (Row row : {Row{false, 0}, Row{true, 0}, Row{true, kOptionLargeTransfer}}) {
    SCOPED_TRACE(testing::Message()
                 << "ext unit " << row.viaExtUnit << " options " << row.extraOptions);
    FlashStation s(row.viaExtUnit);
    // Left protected by an earlier burn: the release must lift it.
    s.flash->Part().SetStatusRegister(0x8C);
    s.station->optionWord |= row.extraOptions;
    EXPECT_EQ(s.Update(), 1);
    EXPECT_EQ(s.station->Failures(), std::vector<uint32_t>{});
    EXPECT_TRUE(s.station->Advanced());
    EXPECT_EQ(s.station->Stored(kImageSize), s.image);
    EXPECT_TRUE(s.station->controller->StoredCodeIsValid());
    EXPECT_EQ(s.station->controller->CodeMode(), SimCodeMode::kCache);
    EXPECT_EQ(s.station->restarts, 1);
    EXPECT_EQ(s.flash->ReadStatus() & 0x8C, 0x8C) << "protection restored";
    EXPECT_EQ(s.station->controller->DataControlSize(), 8);
    auto progress = s.station->status.Of(kMsgProgress);
    for (uint32_t p : {5u, 35u, 65u, 95u}) {
      EXPECT_NE(std::find(progress.begin(), progress.end(), p), progress.end()) << p;
    }
  }
}

// Every failing step ends the update with its code; nothing leaves a valid tag over data
// that did not verify.
TEST(FlashUpdateTest, EachFaultEndsTheUpdateWithItsCodeAndNoTag) {
  auto writeAt = [](uint16_t wIndex) {
    return [wIndex](const CSimTransfer& t) {
      return t.IsVendorRequest() && t.bRequest == 0x2F && t.wIndex == wIndex;
    };
  };
  struct Row {
    const char* name;
    std::function<void(FlashStation&)> arrange;
    uint32_t code;  // 0: the update succeeds after all
  };
  const Row rows[] = {
      {"write protection stuck on",
       [](FlashStation& s) {
         s.flash->Poke(0, TestImage(kImageSize, 9));  // the code of an earlier burn
         s.flash->Part().SetStatusRegister(0x8C);
         s.flash->SetWriteProtectStuck(true);
       },
       kCheckEmptyFail},
      {"write-in-progress never clears", [](FlashStation& s) { s.flash->SetBusyStuck(true); },
       kDisableWriteProtectFail},
      {"erase fails 3 times",
       [&](FlashStation& s) { s.station->Inject(SimMatchVendorRequest(0x32), 3); },
       kEraseFlashFail},
      {"erase fails twice",
       [&](FlashStation& s) { s.station->Inject(SimMatchVendorRequest(0x32), 2); }, 0},
      {"flash not blank", [](FlashStation& s) { s.flash->SetStuckCell(0x10, 0x00); },
       kCheckEmptyFail},
      {"a block fails 8 times", [&](FlashStation& s) { s.station->Inject(writeAt(0x1000), 8); },
       kUpdateFlashFail},
      {"a block fails 7 times", [&](FlashStation& s) { s.station->Inject(writeAt(0x1000), 7); }, 0},
      {"read-back differs", [](FlashStation& s) { s.flash->SetStuckCell(0x20, 0xFF); },
       kCompareDataFail},
      {"tag write fails 8 times", [&](FlashStation& s) { s.station->Inject(writeAt(0x0FFE), 8); },
       kWriteTagFail},
      {"unplugged mid-write",
       [&](FlashStation& s) { s.station->Inject(SimMatchVendorRequest(0x2F), 1, 1, true); },
       kUpdateFlashFail},
      // Checks: the update's own, the erase, two blank-check blocks, the first data block.
      {"stop requested mid-write", [](FlashStation& s) { s.station->stopAfterChecks = 5; },
       kUpdateFlashFail},
      {"tag outside the image", [](FlashStation& s) { s.image.resize(0x0FFF); },
       kDeviceIsNotInCacheMode},
      {"restart fails", [&](FlashStation& s) { s.station->Inject(SimMatchVendorRequest(0x22), 1); },
       kResetDeviceFail},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FlashStation s;
    ASSERT_NE(s.image[0x20], 0xFF);
    row.arrange(s);
    s.station->ExpectEnded(s.Update(), row.code);
    // A restart that fails comes after the tag: the unit carries the serial number.
    EXPECT_EQ(s.station->Advanced(), row.code == 0 || row.code == kResetDeviceFail);
    bool verified = row.code == 0 || row.code == kWriteTagFail || row.code == kResetDeviceFail;
    EXPECT_EQ(s.station->controller->StoredCodeIsValid(), verified && row.code != kWriteTagFail);
  }
}

TEST(FlashUpdateTest, ConfigurationAtStartWritesTheTagBytesErased) {
  FlashStation s;
  s.station->configAtStart = true;
  s.station->optionWord = kOptionBlankCheck | kOptionWriteVerifyTag;
  EXPECT_EQ(s.Update(), 1);
  EXPECT_EQ(s.Slice(0x0FFE, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
  EXPECT_FALSE(s.station->controller->StoredCodeIsValid());
  EXPECT_EQ(s.Slice(0x1000, kImageSize - 0x1000),
            std::vector<uint8_t>(s.image.begin() + 0x1000, s.image.end()));
}

TEST(FlashUpdateTest, WithoutWriteOptionOnlyErasesAndChecksBlank) {
  FlashStation s;
  s.flash->Poke(0, std::vector<uint8_t>(64, 0x12));
  s.station->optionWord = kOptionBlankCheck;
  EXPECT_EQ(s.Update(), 1);
  EXPECT_EQ(s.station->Stored(kImageSize), std::vector<uint8_t>(kImageSize, 0xFF));
  EXPECT_EQ(s.station->restarts, 0);
}

TEST(FlashUpdateTest, BlocksAreWholeUpToTheLastOne) {
  struct Row {
    size_t size;
    std::vector<uint16_t> writes;  // data write lengths, in order
  };
  const Row rows[] = {{0x2000, {4096, 4096, 2}}, {1, {1}}, {4097, {4096, 1, 2}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    FlashStation s;
    s.image.resize(row.size);
    s.station->optionWord = kOptionWriteVerifyTag;
    std::vector<uint16_t> writes;
    s.station->controller->SetTransferObserver([&](const CSimTransfer& t, const TransferResult&) {
      if (t.IsVendorRequest() && t.bRequest == 0x2F) writes.push_back(t.length);
    });
    EXPECT_EQ(s.Update(), 1);
    EXPECT_EQ(writes, row.writes);
  }
}

TEST(FlashUpdateTest, WriteProtectionFollowsEachFamilysGpioArrangement) {
  struct Regs {
    uint8_t fea0, fea6, fea1, fea7, ff9c;
  };
  struct Row {
    const char* family;
    uint8_t b0, b1;
    Regs released, restored;
  };
  // Bit 3 of 0xFEA7 is set beforehand: restoring leaves it.
  const Row rows[] = {
      {"A", 0x00, 0xD0, {1, 1, 4, 0x0C, 0}, {1, 0, 4, 0x08, 0}},
      {"B", 0x10, 0x60, {1, 1, 0x0C, 0x0C, 0}, {1, 0, 0x0C, 0x08, 0}},
      {"C", 0x10, 0xE0, {1, 1, 0, 0x08, 5}, {1, 0, 0, 0x08, 0}},
      {"C, released only", 0x20, 0x00, {1, 1, 0, 0x08, 5}, {1, 0, 0, 0x08, 5}},
      {"other", 0x10, 0x30, {1, 1, 0, 0x08, 0}, {1, 0, 0, 0x08, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.family);
    FlashStation s;
    CSimController& c = *s.station->controller;
    const uint8_t id[] = {row.b0, row.b1};
    c.PokeMemory(0xFE21, id);
    c.PokeMemory(0xFEA7, std::vector<uint8_t>{0x08});
    auto regs = [&] {
      return std::vector<uint8_t>{c.PeekMemory(0xFEA0), c.PeekMemory(0xFEA6), c.PeekMemory(0xFEA1),
                                  c.PeekMemory(0xFEA7), c.PeekMemory(0xFF9C)};
    };
    auto expect = [](Regs r) {
      return std::vector<uint8_t>{r.fea0, r.fea6, r.fea1, r.fea7, r.ff9c};
    };
    CMpFlow_Flash flow(*s.station);
    EXPECT_TRUE(flow.DisableWriteProtect());
    EXPECT_EQ(regs(), expect(row.released));
    EXPECT_TRUE(flow.EnableWriteProtect());
    EXPECT_EQ(regs(), expect(row.restored));
  }
}

TEST(FlashUpdateTest, StuckWriteInProgressIsPolledTwentyTimes) {
  FlashStation s;
  s.flash->SetBusyStuck(true);
  uint64_t start = s.station->clock.NowMs();
  EXPECT_FALSE(CMpFlow_Flash(*s.station).DisableWriteProtect());
  uint64_t waited = s.station->clock.NowMs() - start;
  EXPECT_GE(waited, 1000u);
  EXPECT_LT(waited, 1100u);
  // Restoring protection does not wait for the register.
  start = s.station->clock.NowMs();
  EXPECT_TRUE(CMpFlow_Flash(*s.station).EnableWriteProtect());
  EXPECT_LT(s.station->clock.NowMs() - start, 50u);
}

TEST(AccelerateSetupTest, SetsUpOnlyItsControllerAndBoundsTheHandshake) {
  struct Row {
    const char* name;
    const char* family;
    bool alreadyOn;
    bool handshakeStuck;
    int result7348, result7399;
    std::vector<uint32_t> failures;
    uint8_t fe84, feba;
  };
  const Row rows[] = {
      {"7348", "VTX7348", false, false, 1, 1, {}, 0x10, 0x01},
      {"7348 already fast", "VTX7348", true, false, 1, 1, {}, 0x10, 0x00},
      {"7348 handshake never ends",
       "VTX7348",
       false,
       true,
       0,
       1,
       {kAccelerate7348DownloadFail},
       0x00,
       0x00},
      {"7399", "VTX7399", false, false, 1, 1, {}, 0x10, 0x00},
      {"other", "VTX7387", false, false, 1, 1, {}, 0x00, 0x00},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FlashStation s(false, row.family);
    CSimController& c = *s.station->controller;
    if (row.alreadyOn) c.PokeMemory(0xFE84, std::vector<uint8_t>{0x10});
    if (row.handshakeStuck) {
      c.SetTransferObserver([&c](const CSimTransfer&, const TransferResult&) {
        c.PokeMemory(0xFF24, std::vector<uint8_t>{0x06});
      });
    }
    uint64_t start = s.station->clock.NowMs();
    EXPECT_EQ(AccelerateSetup7348(*s.station), row.result7348);
    EXPECT_LT(s.station->clock.NowMs() - start, 1500u);
    EXPECT_EQ(AccelerateSetup7399(*s.station), row.result7399);
    EXPECT_EQ(s.station->Failures(), row.failures);
    EXPECT_EQ(c.PeekMemory(0xFE84), row.fe84);
    EXPECT_EQ(c.PeekMemory(0xFEBA), row.feba);
  }
}

TEST(AccelerateSetupTest, The7399FixClearsItsRegisterOnlyThere) {
  for (const char* family : {"VTX7399", "VTX7387"}) {
    SCOPED_TRACE(family);
    FlashStation s(false, family);
    s.station->controller->PokeMemory(0xFEBA, std::vector<uint8_t>{0x01});
    EXPECT_EQ(FixSetup7399(*s.station), 1);
    EXPECT_EQ(s.station->controller->PeekMemory(0xFEBA), family[6] == '9' ? 0x00 : 0x01);
  }
}

}  // namespace
