/*
 * Drives the MTP update through failing transfers and stuck cells and checks its answer, the
 * failure code posted and whether the storage ends up tagged. MtpStation pairs a camera with the
 * image to burn and keeps a pointer to the storage part, so a test can prepare it before Update().
 */
#include "memory/MtpUpdate.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "sim/controller/SimMtp.h"
#include "tests/memory/MemoryTestStation.h"

namespace {

struct MtpStation {
  // 6000 bytes go out as a 4096-byte block and one of 1904, so a fault can pick either block by
  // its length.
  explicit MtpStation(size_t imageSize = 6000) {
    station = std::make_unique<CMemoryTestStation>("VTX7357", [&](CVirtualClock* clock) {
      auto part = std::make_unique<CSimMtp>(clock);
      // Ownership moves on to the controller. The pointer stays good while `station` lives,
      // restarts included, since those rebuild only the transports.
      mtp = part.get();
      return part;
    });
    image = TestImage(imageSize);
  }
  int Update() {
    return RunOnImage(
        image, [&](std::span<uint8_t> bytes) { return CMpFlow_MTP(*station).MtpUpdate(bytes); });
  }

  CSimMtp* mtp = nullptr;
  std::unique_ptr<CMemoryTestStation> station;
  std::vector<uint8_t> image;
};

TEST(MtpUpdateTest, EachStepEndsWithItsCodeAndOnlyVerifiedCodeIsTagged) {
  struct Row {
    const char* name;
    std::function<void(MtpStation&)> arrange;
    uint32_t code;
  };
  // The erase gets three tries, a block read or write eight, so two or seven failures are
  // survived. Cell 5 stuck at 0x00 spoils the blank check; cell 0x20 stuck at 0xFF looks blank and
  // shows up only in the read-back.
  const Row rows[] = {
      {"burn", [](MtpStation& s) { s.mtp->Poke(0, TestImage(8000, 9)); }, 0},
      {"erase fails 3 times",
       [&](MtpStation& s) { s.station->Inject(VendorRequestOf(0x3A, 64), 3); }, kEraseMTPFail},
      {"erase fails twice", [&](MtpStation& s) { s.station->Inject(VendorRequestOf(0x3A, 64), 2); },
       0},
      {"not blank", [](MtpStation& s) { s.mtp->SetStuckCell(5, 0x00); }, kCheckEmptyFail},
      {"blank check unreadable",
       [&](MtpStation& s) { s.station->Inject(VendorRequestOf(0x39, 64), 8); }, kCheckEmptyFail},
      {"a block fails 8 times",
       [&](MtpStation& s) { s.station->Inject(VendorRequestOf(0x3A, 6000 - 4096), 8); },
       kUpdateMTPDataFail},
      {"a block fails 7 times",
       [&](MtpStation& s) { s.station->Inject(VendorRequestOf(0x3A, 6000 - 4096), 7); }, 0},
      {"read back fails", [&](MtpStation& s) { s.station->Inject(VendorRequestOf(0x39, 4096), 8); },
       kReadMTPFail},
      {"read-back differs", [](MtpStation& s) { s.mtp->SetStuckCell(0x20, 0xFF); },
       kCompareDataFail},
      // The first 1-byte write takes the old tag away before the erase; the second is the new
      // tag.
      {"tag write fails", [&](MtpStation& s) { s.station->Inject(VendorRequestOf(0x3A, 1), 1, 1); },
       kWriteTagFail},
      {"unplugged mid-write",
       [&](MtpStation& s) { s.station->Inject(VendorRequestOf(0x3A, 4096), 1, 0, true); },
       kUpdateMTPDataFail},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MtpStation s;
    // The pattern gives 0xA3 here; with 0xFF the stuck cell of the read-back row would go
    // unnoticed.
    ASSERT_NE(s.image[0x20], 0xFF);
    row.arrange(s);
    s.station->ExpectEnded(s.Update(), row.code);
    EXPECT_FALSE(s.station->Advanced());
    EXPECT_EQ(s.station->controller->StoredCodeIsValid(), row.code == 0);
    if (row.code == 0) {
      EXPECT_EQ(s.station->Stored(s.image.size()), s.image);
      EXPECT_EQ(s.station->controller->CodeMode(), SimCodeMode::kCache);
    }
    if (row.code == kWriteTagFail) {
      EXPECT_EQ(s.station->Stored(2)[1], 0xFF);
    }
  }
}

TEST(MtpUpdateTest, BlankCheckCoversExactly64Bytes) {
  for (size_t size : {size_t(10), size_t(10000)}) {
    SCOPED_TRACE(size);
    MtpStation s(size);
    s.station->optionWord = kOptionBlankCheck | kOptionWriteVerifyTag;
    std::vector<uint16_t> reads;
    s.station->controller->SetTransferObserver([&](const CSimTransfer& t, const TransferResult&) {
      if (t.IsVendorRequest() && t.bRequest == 0x39) reads.push_back(t.length);
    });
    EXPECT_EQ(s.Update(), 1);
    ASSERT_FALSE(reads.empty());
    // Later reads belong to the read-back, so only the first is checked. For the 10-byte image it
    // must reach past the image's end.
    EXPECT_EQ(reads.front(), 64);
  }
}

TEST(MtpUpdateTest, WithoutWriteOptionErasesAndRestartsWithoutWriting) {
  MtpStation s;
  s.station->optionWord = kOptionRestartOnNewCode | kOptionBlankCheck;
  EXPECT_EQ(s.Update(), 1);
  EXPECT_EQ(s.station->Stored(64), std::vector<uint8_t>(64, 0xFF));
  // The image's last byte is 0xBD, so 0xFF shows that no data was written there.
  EXPECT_EQ(s.station->Stored(s.image.size()).back(), 0xFF);
  EXPECT_EQ(s.station->restarts, 1);
}

}  // namespace
