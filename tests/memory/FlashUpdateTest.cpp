#include "memory/FlashUpdate.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "memory/AccelerateSetup.h"
#include "tests/memory/FaultyFlash.h"
#include "tests/memory/MemoryTestStation.h"

namespace {

// VTX7387: the tag at 0x0FFE, inside the first 4096-byte block.
constexpr const char* kFamily = "VTX7387";
constexpr size_t kImageSize = 0x1800;  // one full block and a half one
constexpr size_t kPartSize = 128 * 1024;
// The second-generation vendor requests of the flash commands.
constexpr uint8_t kWrite = 0x2F;
constexpr uint8_t kChipErase = 0x32;
constexpr uint8_t kSectorErase = 0x33;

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
      // An older image must be erased; the sector erase is tried 3 times.
      {"erase fails 3 times",
       [&](FlashStation& s) {
         s.flash->Poke(0, TestImage(kImageSize, 9));
         s.station->Inject(SimMatchVendorRequest(kSectorErase), 3);
       },
       kEraseFlashFail},
      {"erase fails twice",
       [&](FlashStation& s) {
         s.flash->Poke(0, TestImage(kImageSize, 9));
         s.station->Inject(SimMatchVendorRequest(kSectorErase), 2);
       },
       0},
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
      {"stop requested mid-write",
       [](FlashStation& s) {
         s.station->controller->SetTransferObserver(
             [&s](const CSimTransfer& t, const TransferResult&) {
               if (t.IsVendorRequest() && t.bRequest == kWrite) s.station->stopNow = true;
             });
       },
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

// A storage-changing command of the flash: its vendor request, address and length.
struct CFlashChange {
  uint8_t request;
  uint32_t address;
  uint16_t length;
  bool operator==(const CFlashChange&) const = default;
};

void RecordChanges(CMemoryTestStation& station, std::vector<CFlashChange>& changes) {
  station.controller->SetTransferObserver([&changes](const CSimTransfer& t, const TransferResult&) {
    if (!t.IsVendorRequest()) return;
    if (t.bRequest == kWrite || t.bRequest == kChipErase || t.bRequest == kSectorErase)
      changes.push_back({t.bRequest, uint32_t((t.wValue >> 8) & 0x0F) << 16 | t.wIndex, t.length});
  });
}

// A re-burn: the image of three sectors, tag 0x55 0xAA at 0x0FFE in sector 0, and another
// serial number in the configuration area, here bytes 0x2100.. in sector 2.
struct ReburnStation : FlashStation {
  static constexpr size_t kSize = 0x3000;
  ReburnStation() {
    image = TestImage(kSize);
    image[0x0FFE] = 0x55;
    image[0x0FFF] = 0xAA;
  }
  // What the part must hold at the end: the image, then 0xFF to the end of the part.
  std::vector<uint8_t> Expected() const {
    std::vector<uint8_t> part(kPartSize, 0xFF);
    std::copy(image.begin(), image.end(), part.begin());
    return part;
  }
  std::vector<uint8_t> WithOtherSerial() const {
    std::vector<uint8_t> other = image;
    for (size_t i = 0x2100; i < 0x2108; ++i) other[i] = uint8_t('0' + i % 10);
    return other;
  }
};

std::vector<uint8_t> Tagged(std::vector<uint8_t> bytes) {
  bytes[0x0FFE] = 0x55;
  bytes[0x0FFF] = 0xAA;
  return bytes;
}

// From every starting state the part ends as the chip-erase path leaves it, byte for byte over
// the whole part, after erasing only the sectors whose bytes programming cannot reach and
// programming only the pages that do not hold their bytes yet. The old tag goes first.
TEST(FlashUpdateTest, EveryStartingStateEndsAsAChipEraseWouldLeaveIt) {
  const CFlashChange untag{kWrite, 0x0FFE, 2};
  const CFlashChange tag{kWrite, 0x0FFE, 2};
  auto sector = [](uint32_t at) { return CFlashChange{kSectorErase, at, 0}; };
  auto block = [](uint32_t at) { return CFlashChange{kWrite, at, 4096}; };
  struct Row {
    const char* name;
    std::function<std::vector<uint8_t>(const ReburnStation&)> stored;
    std::vector<CFlashChange> changes;
  };
  const Row rows[] = {
      {"blank",
       [](const ReburnStation&) { return std::vector<uint8_t>{}; },
       {block(0), block(0x1000), block(0x2000), tag}},
      {"an older image",
       [](const ReburnStation&) { return Tagged(TestImage(ReburnStation::kSize, 9)); },
       {untag, sector(0), sector(0x1000), sector(0x2000), block(0), block(0x1000), block(0x2000),
        tag}},
      // Its last two sectors lie beyond the new image: erased, and read back blank.
      {"an older, larger image",
       [](const ReburnStation&) { return Tagged(TestImage(0x5000, 9)); },
       {untag, sector(0), sector(0x1000), sector(0x2000), sector(0x3000), sector(0x4000), block(0),
        block(0x1000), block(0x2000), tag}},
      {"an older image filling the part",
       [](const ReburnStation&) { return Tagged(TestImage(kPartSize, 9)); },
       {untag, {kChipErase, 0, 0}, block(0), block(0x1000), block(0x2000), tag}},
      // Sector 1 holds its bytes already and is left alone.
      {"the same image with another serial number",
       [](const ReburnStation& s) { return s.WithOtherSerial(); },
       {untag, sector(0), sector(0x2000), block(0), block(0x2000), tag}},
      {"the same image with this serial number",
       [](const ReburnStation& s) { return s.image; },
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReburnStation s;
    s.flash->Poke(0, row.stored(s));
    std::vector<CFlashChange> changes;
    RecordChanges(*s.station, changes);
    EXPECT_EQ(s.Update(), 1);
    EXPECT_EQ(s.station->Failures(), std::vector<uint32_t>{});
    EXPECT_TRUE(s.station->Advanced());
    EXPECT_EQ(s.station->Stored(kPartSize), s.Expected());
    EXPECT_EQ(s.station->controller->CodeMode(), SimCodeMode::kCache);
    EXPECT_EQ(changes, row.changes);
  }
}

// A page of 0xFF is not programmed: the erased part already holds it.
TEST(FlashUpdateTest, PagesOfErasedBytesAreNotProgrammed) {
  ReburnStation s;
  std::fill_n(s.image.begin() + 0x1000, 0x100, 0xFF);  // the first page of sector 1
  std::fill_n(s.image.begin() + 0x1F00, 0x100, 0xFF);  // and its last one
  std::vector<CFlashChange> changes;
  RecordChanges(*s.station, changes);
  EXPECT_EQ(s.Update(), 1);
  EXPECT_EQ(s.station->Stored(kPartSize), s.Expected());
  const std::vector<CFlashChange> expected = {
      {kWrite, 0, 4096}, {kWrite, 0x1100, 0xE00}, {kWrite, 0x2000, 4096}, {kWrite, 0x0FFE, 2}};
  EXPECT_EQ(changes, expected);
}

// Power fails part-way through any write of a re-burn (the old tag's included): when it comes
// back the part may hold anything between the two images, but a valid tag marks only the old
// code or the new image.
TEST(FlashUpdateTest, APowerCutInAnyWriteLeavesNoTagOverMixedCode) {
  struct Row {
    const char* name;
    std::function<std::vector<uint8_t>(const ReburnStation&)> old;
  };
  const Row rows[] = {
      {"an older image", [](const ReburnStation&) { return Tagged(TestImage(0x5000, 9)); }},
      {"another serial number", [](const ReburnStation& s) { return s.WithOtherSerial(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    uint32_t writes = 0;
    {
      ReburnStation clean;
      clean.flash->Poke(0, row.old(clean));
      ASSERT_EQ(clean.Update(), 1);
      writes = clean.station->controller->StorageWriteCount();
    }
    ASSERT_GT(writes, 0u);
    for (uint32_t write = 0; write < writes; ++write) {
      for (uint64_t k : {0, 1, 2, 300}) {
        SCOPED_TRACE("write " + std::to_string(write) + ", cut after " + std::to_string(k));
        ReburnStation s;
        const std::vector<uint8_t> old = row.old(s);
        s.flash->Poke(0, old);
        CSimPowerCut cut;
        cut.write = write;
        cut.draw = k;
        cut.backAfterUs = 300'000;
        s.station->controller->ArmPowerCut(cut);
        EXPECT_EQ(s.Update(), 0);
        s.station->clock.AdvanceUs(1'000'000);
        ASSERT_TRUE(s.station->controller->IsOnBus());
        if (!s.station->controller->StoredCodeIsValid()) continue;
        const std::vector<uint8_t> stored = s.station->Stored(old.size());
        const std::vector<uint8_t> image = s.station->Stored(s.image.size());
        EXPECT_TRUE(stored == old || image == s.image)
            << "a valid tag over code that is neither image";
      }
    }
  }
}

// A VTX7372 keeps its tag at 0xEFFE, in the last sector of its image: the sectors below it are
// erased first. The camera losing its power after any of those erases must not leave the old
// tag over code that is partly erased.
TEST(FlashUpdateTest, APowerLossBetweenErasesLeavesNoTagOverMixedCode) {
  constexpr size_t kSize = 0xF000;
  std::vector<uint8_t> old = TestImage(kSize, 9);
  old[0xEFFE] = 0x55;
  old[0xEFFF] = 0xAA;
  for (uint32_t erases = 1; erases < kSize / 4096; ++erases) {
    SCOPED_TRACE("lost after " + std::to_string(erases) + " erases");
    FlashStation s(false, "VTX7372");
    s.image = TestImage(kSize);
    s.image[0xEFFE] = 0x55;
    s.image[0xEFFF] = 0xAA;
    s.flash->Poke(0, old);
    s.station->Inject(SimMatchVendorRequest(kSectorErase), 1, erases, true);
    EXPECT_EQ(s.Update(), 0);
    EXPECT_FALSE(s.station->controller->StoredCodeIsValid());
  }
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
