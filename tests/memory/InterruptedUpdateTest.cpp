// Updates of the byte-tagged storages (MTP, 8-bit and 16-bit EEPROM) cut by a power loss
// part-way through one of their storage writes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "memory/EepromUpdate.h"
#include "memory/MtpUpdate.h"
#include "sim/controller/SimEeprom.h"
#include "sim/controller/SimMtp.h"
#include "tests/memory/MemoryTestStation.h"

namespace {

enum class Kind { kMtp, kEeprom8, kEeprom16 };

constexpr size_t kImageSize = 100;

std::unique_ptr<ISimCodeStorage> StorageOf(Kind kind, CVirtualClock* clock) {
  if (kind == Kind::kMtp) return std::make_unique<CSimMtp>(clock);
  CSimEepromConfig config;
  if (kind == Kind::kEeprom8) {
    config.size = 2048;
    config.addressBytes = 1;
    config.pageSize = 16;
  }
  return std::make_unique<CSimEeprom>(clock, config);
}

// A camera that holds an earlier burn's code, tagged, and the update of a new image.
struct CutStation {
  CutStation(Kind kind, uint32_t optionWord)
      : kind(kind),
        station("VTX7357", [kind](CVirtualClock* clock) { return StorageOf(kind, clock); }) {
    station.optionWord = optionWord;
    station.controller->Storage().Poke(0, old);
  }
  int Update() {
    return RunOnImage(image, [&](std::span<uint8_t> bytes) {
      switch (kind) {
        case Kind::kMtp:
          return CMpFlow_MTP(station).MtpUpdate(bytes);
        case Kind::kEeprom8:
          return CMpFlow_Eeprom(station).Eeprom8Update(bytes);
        case Kind::kEeprom16:
          return CMpFlow_Eeprom(station).EepromUpdate(bytes);
      }
      return 0;
    });
  }

  Kind kind;
  CMemoryTestStation station;
  const std::vector<uint8_t> old = TestImage(kImageSize, 9);
  std::vector<uint8_t> image = TestImage(kImageSize);
};

// The power fails after k bytes of one write of the update (the first write above all: the
// erase, or the first data block, used to begin at address 0 with the old tag still at
// address 1). When it comes back the storage may hold anything between the two images, but
// its tag may mark only the old code or the new image. Without the write option the MTP and
// the 8-bit EEPROM are only erased, and the old tag must not outlive the erase's first byte
// either.
TEST(InterruptedUpdateTest, APowerCutInAnyWriteLeavesNoTagOverMixedCode) {
  const uint32_t burn = kOptionRestartOnNewCode | kOptionBlankCheck | kOptionWriteVerifyTag;
  const uint32_t eraseOnly = kOptionRestartOnNewCode | kOptionBlankCheck;
  struct Row {
    const char* name;
    Kind kind;
    uint32_t optionWord;
  };
  const Row rows[] = {
      {"MTP", Kind::kMtp, burn},
      {"8-bit EEPROM", Kind::kEeprom8, burn},
      {"16-bit EEPROM", Kind::kEeprom16, burn},
      {"MTP, erase only", Kind::kMtp, eraseOnly},
      {"8-bit EEPROM, erase only", Kind::kEeprom8, eraseOnly},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    uint32_t writes = 0;
    {
      CutStation clean(row.kind, row.optionWord);
      ASSERT_TRUE(clean.station.controller->StoredCodeIsValid());
      ASSERT_EQ(clean.Update(), 1);
      writes = clean.station.controller->StorageWriteCount();
    }
    ASSERT_GT(writes, 0u);
    for (uint32_t write = 0; write < writes; ++write) {
      for (uint64_t k : {0, 1, 2, 7}) {
        SCOPED_TRACE("write " + std::to_string(write) + ", cut after " + std::to_string(k));
        CutStation s(row.kind, row.optionWord);
        bool fired = false;
        CSimPowerCut cut;
        cut.write = write;
        cut.draw = k;
        cut.backAfterUs = 300'000;
        cut.fired = [&](size_t, size_t) { fired = true; };
        s.station.controller->ArmPowerCut(cut);
        EXPECT_EQ(s.Update(), 0);
        ASSERT_TRUE(fired);
        s.station.clock.AdvanceUs(1'000'000);
        ASSERT_TRUE(s.station.controller->IsOnBus());

        const std::vector<uint8_t> stored = s.station.Stored(kImageSize);
        if (s.station.controller->StoredCodeIsValid()) {
          EXPECT_TRUE(stored == s.old || stored == s.image)
              << "a valid tag over code that is neither image";
        }
      }
    }
  }
}

}  // namespace
