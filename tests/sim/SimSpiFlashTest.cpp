/*
 * Checks the simulated SPI flash directly, without a controller: page wrapping, block protection,
 * the status register, stuck bits and busy time. Most tests pass no clock and expect operations to
 * complete at once; the busy test passes a virtual clock and advances it by hand. Refused writes
 * may still report kOk, so the tests read the contents back to learn what was stored.
 */
#include "sim/controller/SimSpiFlash.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/VirtualClock.h"

namespace {

// Expects the read to succeed, so the caller can compare contents directly. Tests of a failing
// read call f.Read themselves.
std::vector<uint8_t> Read(CSimSpiFlash& f, uint32_t at, size_t n) {
  std::vector<uint8_t> v(n);
  EXPECT_EQ(f.Read(at, v), SimStorageResult::kOk);
  return v;
}

TEST(SimSpiFlash, PageProgramWrapsWithinItsPage) {
  CSimSpiFlash f(nullptr);
  std::vector<uint8_t> d(8, 0x00);
  // Eight bytes from 0x1FC: four fill 0x1FC to 0x1FF, and the other four land at 0x100 to 0x103.
  ASSERT_EQ(f.Program(0x1FC, d), SimStorageResult::kOk);
  EXPECT_EQ(Read(f, 0x1FC, 4), std::vector<uint8_t>(4, 0x00));
  EXPECT_EQ(Read(f, 0x200, 4), std::vector<uint8_t>(4, 0xFF)) << "the next page is untouched";
  EXPECT_EQ(Read(f, 0x100, 4), std::vector<uint8_t>(4, 0x00))
      << "the run wrapped to the page start";
  // One byte more than a 256-byte page is refused and not wrapped.
  EXPECT_EQ(f.Program(0, std::vector<uint8_t>(257, 0)), SimStorageResult::kOutOfRange);
  std::vector<uint8_t> two(2);
  EXPECT_EQ(f.Read(0x1FFFF, two), SimStorageResult::kOutOfRange);
}

// Each protect level covers the top part of the array; everything below stays writable.
TEST(SimSpiFlash, ProtectLevelsCoverTheTopOfTheArray) {
  struct Case {
    uint8_t protectBits, status;
    uint32_t firstProtected;  // size: nothing protected
  };
  // The protect field starts at status bit 2. With two bits, 0x04 covers the top quarter from
  // 0x18000, 0x08 the top half from 0x10000, and 0x0C the whole array.
  const Case cases[] = {
      {2, 0x00, 0x20000}, {2, 0x04, 0x18000}, {2, 0x08, 0x10000}, {2, 0x0C, 0},
      {3, 0x04, 0x1F800}, {3, 0x18, 0x10000}, {3, 0x1C, 0},
  };
  for (const Case& c : cases) {
    CSimSpiFlashConfig config;
    config.protectBitCount = c.protectBits;
    CSimSpiFlash f(nullptr, config);
    f.SetStatusRegister(c.status);
    for (uint32_t at : {0u, 0xFFFFu, 0x10000u, 0x18000u, 0x1F800u, 0x1FFFFu}) {
      EXPECT_EQ(f.IsProtected(at), at >= c.firstProtected)
          << int(c.protectBits) << " bits, status " << int(c.status) << ", at " << at;
      // Programming a protected address also reports kOk; the byte read back is what shows that
      // nothing was stored.
      ASSERT_EQ(f.Program(at, std::vector<uint8_t>{0x00}), SimStorageResult::kOk);
      EXPECT_EQ(Read(f, at, 1)[0], at >= c.firstProtected ? 0xFF : 0x00);
    }
    // A chip erase runs only with no block protected: under partial protection the
    // programmed bottom byte survives it.
    ASSERT_EQ(f.EraseChip(), SimStorageResult::kOk);
    // With everything protected the bottom byte was never programmed, so it reads 0xFF although
    // the erase did not run.
    bool partial = c.firstProtected != 0 && c.firstProtected != 0x20000;
    EXPECT_EQ(Read(f, 0, 1)[0], partial ? 0x00 : 0xFF);
  }
}

TEST(SimSpiFlash, StatusWriteDisableHoldsOnlyWhileWriteProtectIsAsserted) {
  CSimSpiFlash f(nullptr);
  ASSERT_EQ(f.WriteStatus(0x8C), SimStorageResult::kOk);
  f.SetWriteProtectPin(true);
  // The write reports kOk but is dropped, because 0x8C has the disable bit 0x80 set and the pin is
  // asserted.
  ASSERT_EQ(f.WriteStatus(0x00), SimStorageResult::kOk);
  EXPECT_EQ(f.ReadStatus(), 0x8C);
  f.SetWriteProtectPin(false);
  // 0x7F leaves the disable bit clear, and of the rest the protect bits stay: 0x7F & 0x8C = 0x0C.
  ASSERT_EQ(f.WriteStatus(0x7F), SimStorageResult::kOk);
  EXPECT_EQ(f.ReadStatus(), 0x0C) << "only the protect bits and the disable bit are kept";
}

TEST(SimSpiFlash, StuckBitsStayOneWhateverIsProgrammed) {
  CSimSpiFlash f(nullptr);
  f.SetStuckBits(0x11, 0x81);
  ASSERT_EQ(f.Program(0x10, std::vector<uint8_t>{0x00, 0x00, 0x00}), SimStorageResult::kOk);
  EXPECT_EQ(Read(f, 0x10, 3), (std::vector<uint8_t>{0x00, 0x81, 0x00}));
}

TEST(SimSpiFlash, WriteInProgressRunsOnTheVirtualClock) {
  CVirtualClock clock(0);
  CSimSpiFlashConfig config;
  CSimSpiFlash f(&clock, config);
  ASSERT_EQ(f.EraseSector(0x1000), SimStorageResult::kOk);
  EXPECT_EQ(f.ReadStatus() & ISimSpiFlash::kSrWriteInProgress, 1);
  EXPECT_EQ(f.BusyRemainingUs(), config.timing.sectorEraseUs);
  // While the erase runs, program and read are refused but the status register still answers, so a
  // host can poll it.
  EXPECT_EQ(f.Program(0, std::vector<uint8_t>{0}), SimStorageResult::kBusy);
  std::vector<uint8_t> b(1);
  EXPECT_EQ(f.Read(0, b), SimStorageResult::kBusy);
  clock.AdvanceUs(config.timing.sectorEraseUs);
  EXPECT_EQ(f.ReadStatus(), 0);
  // The stuck flag keeps the busy bit set however far the clock advances.
  f.SetStuckBusy(true);
  clock.AdvanceUs(10'000'000);
  EXPECT_EQ(f.ReadStatus() & ISimSpiFlash::kSrWriteInProgress, 1);
}

}  // namespace
