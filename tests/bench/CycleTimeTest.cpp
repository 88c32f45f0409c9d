#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/StatusCodes.h"
#include "bench/BenchStation.h"
#include "bench/CycleTime.h"
#include "sim/VirtualClock.h"

namespace {

constexpr uint64_t kMs = 1000;

// Every storage kind and path burns to PASS from every starting state and keeps exactly the
// bytes it must (a flash part to its end), and no burn beats the physical limit of its own
// model (a limit that did would be no limit).
TEST(CycleTimeTest, EveryCaseBurnsTheImageAndTakesAtLeastItsLimit) {
  for (const CBenchCase& c : kBenchCases) {
    for (BenchStart start : BenchStartsOf(c)) {
      SCOPED_TRACE(std::string(c.storage) + " / " + c.path + " / " + BenchStartName(start));
      const uint32_t size = c.sizes.front();
      CBenchStation station(c, size, start);
      const CBenchBurn burn = station.Burn();
      ASSERT_TRUE(burn.pass) << burn.code;
      EXPECT_TRUE(station.HoldsImage());
      EXPECT_EQ(station.Camera().CodeMode(), SimCodeMode::kCache);
      EXPECT_GE(burn.cycleUs, station.LimitUs());
      uint64_t sum = 0;
      for (uint64_t us : burn.phaseUs) sum += us;
      EXPECT_EQ(sum, burn.cycleUs) << "the phases cover the whole burn";
    }
  }
}

// The flash floor by hand for a 1 Mbit part (45 ms a sector, 0.7 ms a page) and an image of
// two sectors whose tag lies at 0x0FFE.
TEST(CycleTimeTest, TheFlashFloorCountsOnlyWhatMustChange) {
  const CSimFlashPart& part = SimFlashPartFor(128 * 1024);
  std::vector<uint8_t> image(0x2000, 0x12);
  image[0x0FFE] = 0x55;
  image[0x0FFF] = 0xAA;
  std::fill_n(image.begin() + 0x1F00, 0x100, 0xFF);  // a page of 0xFF: nothing to program
  const std::vector<uint8_t> blank(part.size, 0xFF);
  std::vector<uint8_t> same = blank;
  std::copy(image.begin(), image.end(), same.begin());
  std::vector<uint8_t> otherSerial = same;
  otherSerial[0x1100] = 0x10;
  std::vector<uint8_t> beyond = blank;
  beyond[0x5000] = 0x00;
  struct Row {
    const char* name;
    const std::vector<uint8_t>& stored;
    uint64_t us;
  };
  const Row rows[] = {
      {"blank: 31 pages", blank, 31 * 700},
      // The old tag's sector and the changed one: two erases, then 31 pages again.
      {"another serial", otherSerial, 2 * 45'000 + 31 * 700},
      // The old tag alone: its sector erased and its 16 pages programmed.
      {"same image", same, 45'000 + 16 * 700},
      {"a sector beyond the image", beyond, 45'000 + 31 * 700},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(FlashFloorUs(row.stored, image, 0x0FFE, part), row.us);
  }
}

// After each reset the camera is found again as soon as it is back on the bus, not at the end
// of a search round or of the whole wait time, on every path.
TEST(CycleTimeTest, TheSearchAfterAResetEndsWhenTheCameraArrives) {
  const CSimLatencyModel& model = DefaultSimLatencyModel();
  for (const CBenchCase& c : kBenchCases) {
    SCOPED_TRACE(std::string(c.storage) + " / " + c.path);
    CBenchStation station(c, c.sizes.front());
    const CBenchBurn burn = station.Burn();
    ASSERT_TRUE(burn.pass);
    for (BurnPhase phase : {BurnPhase::kRomEntry, BurnPhase::kRestart}) {
      SCOPED_TRACE(BurnPhaseName(phase));
      EXPECT_GE(burn.phaseUs[size_t(phase)], model.ReenumerationUs());
      EXPECT_LT(burn.phaseUs[size_t(phase)], model.ReenumerationUs() + 100 * kMs);
    }
  }
}

// With option bit 3 the flash data moves in the largest data control the camera takes.
TEST(CycleTimeTest, TheFlashDataMovesInTheLargestDataControlTheCameraTakes) {
  const CBenchCase& c = kBenchCases[1];
  ASSERT_TRUE(c.largeTransfer && !c.vendorRequests);
  for (uint16_t largest : {uint16_t(1024), uint16_t(256), uint16_t(64)}) {
    SCOPED_TRACE(largest);
    CBenchStation station(c, c.sizes.front(), BenchStart::kOlderImage, DefaultSimLatencyModel(),
                          largest);
    uint16_t seen = 0;
    station.Camera().SetTransferObserver([&seen](const CSimTransfer& t, const TransferResult& r) {
      if (r.ok() && t.IsClassRequest() && t.Selector() == kSelectorData)
        seen = std::max(seen, t.length);
    });
    const CBenchBurn burn = station.Burn();
    ASSERT_TRUE(burn.pass) << burn.code;
    EXPECT_TRUE(station.HoldsImage());
    EXPECT_EQ(seen, largest);
    EXPECT_EQ(station.Camera().DataControlSize(), 8) << "back to the default after the burn";
  }
}

struct CPost {
  uint64_t atMs;  // after the start
  uint32_t message;
  uint64_t wParam;
};

struct CPhaseCase {
  const char* what;
  bool flash;
  std::vector<CPost> posts;
  std::array<uint64_t, kBurnPhaseCount> phaseMs;
};

// The phases follow the captions; the flash write and tag, which have none, begin where the
// blank check's and the verify's progress end.
TEST(CycleTimeTest, TheRecorderSplitsTheBurnByItsCaptionsAndProgress) {
  const std::vector<CPhaseCase> cases = {
      {"flash",
       true,
       {{0, kMsgStatusText, kWaitDeviceToReset},
        {600, kMsgStatusText, kErasing},
        {2200, kMsgProgress, 5},
        {2200, kMsgStatusText, kCheckEmpty},
        {2210, kMsgProgress, 35},
        {2400, kMsgProgress, 65},
        {2400, kMsgStatusText, kVerify},
        {2410, kMsgProgress, 95},
        {2412, kMsgStatusText, kResetToNewCode},
        {2970, kMsgPass, kFirmwareUpdateSucceed}},
       {600, 1600, 10, 190, 10, 2, 558}},
      {"16-bit EEPROM: its progress never moves a phase",
       false,
       {{0, kMsgStatusText, kWaitDeviceToReset},
        {560, kMsgStatusText, kDownload},
        {600, kMsgProgress, 35},
        {900, kMsgStatusText, kVerify},
        {950, kMsgProgress, 95},
        {1000, kMsgStatusText, kWriteTag},
        {1010, kMsgStatusText, kResetToNewCode},
        {1560, kMsgPass, kDownloadEEPROMCodeSucceed},
        {1600, kMsgStatusText, kErasing}},
       {560, 0, 0, 340, 100, 10, 550}},
  };
  for (const CPhaseCase& c : cases) {
    SCOPED_TRACE(c.what);
    CVirtualClock clock;
    CCycleTimeRecorder recorder(clock);
    recorder.Start(c.flash);
    const uint64_t start = clock.NowUs();
    for (const CPost& post : c.posts) {
      clock.AdvanceUs(start + post.atMs * kMs - clock.NowUs());
      recorder.PostStatus(post.message, post.wParam, 0);
    }
    EXPECT_TRUE(recorder.Passed());
    std::array<uint64_t, kBurnPhaseCount> phaseMs{};
    for (size_t i = 0; i < kBurnPhaseCount; ++i) phaseMs[i] = recorder.PhaseUs()[i] / kMs;
    EXPECT_EQ(phaseMs, c.phaseMs);
    const auto pass = std::find_if(c.posts.begin(), c.posts.end(),
                                   [](const CPost& p) { return p.message == kMsgPass; });
    EXPECT_EQ(recorder.CycleUs(), pass->atMs * kMs) << "from Start to PASS, nothing after";
  }
}

}  // namespace
