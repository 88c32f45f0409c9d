// The campaign for a 7309 behind the MIPI bridge: seeded faults on the bridge controller's
// transfers and on the 7309's flash while the station burns it, from the camera list to the
// restart on the new code. After each burn: a PASS only with the new image in the 7309's
// flash and its tag valid; a tag after a FAIL marks the old image or the new one, nothing
// between; the burn ends in bounded station time.
//   LUMICARVE_CAMPAIGN_BURNS and LUMICARVE_CAMPAIGN_SEED as for the other kinds;
//   LUMICARVE_CAMPAIGN_KIND=7309 runs this kind alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/Config.h"
#include "base/StationValues.h"
#include "base/StatusOutput.h"
#include "device/DevFlow.h"
#include "device/Station.h"
#include "image/ImageBuilder.h"
#include "image/SerialInsertion.h"
#include "sim/bridge/SimMipiBridge.h"
#include "sim/controller/SimSpiFlash.h"
#include "sim/faults/SimFaultInjector.h"
#include "tests/device/SimCameraBench.h"
#include "tests/e2e/Mipi7309Station.h"
#include "transport/CamDev.h"

namespace {

constexpr size_t kImageSize = 16 * 1024;
constexpr uint64_t kBurnBoundMs = 15 * 60 * 1000;

// One camera: a controller working as the MIPI bridge with a 7309 behind it that runs an
// older image, and a program folder holding the new one.
class C7309Bench : public C7309TestStation {
 public:
  C7309Bench() : C7309TestStation("MIPI IO", kImageSize) {}

  // From the camera list to the end of the download, as the dialog's Start runs it; false
  // when any step fails.
  bool Burn() {
    if (station->Handler()->DEV_GetDevcieListForQuillmark() != 1) return false;
    station->CameraList().SetEntryText("MIPI Camera");
    if (station->Handler()->DEV_GetDeviceListAfterReset() != 1) return false;
    if (station->Handler()->FoundImagePath() != ImagePath()) return false;
    station->PrepareBurn(station->Handler()->FoundImagePath());
    const size_t passes = bench.status.Of(kMsgPass).size();
    const size_t fails = bench.status.Of(kMsgFail).size();
    const bool ran = station->RunDownload();
    station->Handler()->DEV_CloseDevice();
    // A PASS is the pass message with no failure beside it.
    return ran && bench.status.Of(kMsgPass).size() > passes &&
           bench.status.Of(kMsgFail).size() == fails;
  }
};

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 0) : fallback;
}

TEST(Mipi7309CampaignTest, SeededFaultyBurnsKeepEveryPromise) {
  const char* only = std::getenv("LUMICARVE_CAMPAIGN_KIND");
  if (only && *only && std::string(only) != "7309") GTEST_SKIP();
  const uint64_t burns = EnvNumber("LUMICARVE_CAMPAIGN_BURNS", 12);
  const uint64_t firstSeed = EnvNumber("LUMICARVE_CAMPAIGN_SEED", 1);

  uint32_t transfers = 0;
  {
    C7309Bench clean;
    ASSERT_TRUE(clean.Burn());
    transfers = uint32_t(clean.controller->TransferCount());
  }
  // The 7309's flash sits behind the bridge, out of reach of the controller's power cuts in a
  // storage write; the bridge's own power losses cover it.
  CSimFaultRates rates = CSimFaultRates::Uniform(0.08);
  rates.probability[size_t(SimFaultKind::kPowerLossInWrite)] = 0;
  rates.probability[size_t(SimFaultKind::kUnplugInWrite)] = 0;
  uint64_t pass = 0, fail = 0;
  std::array<uint64_t, kSimFaultKinds> fired{};
  std::vector<std::string> violations;
  for (uint64_t seed = firstSeed; seed < firstSeed + burns; ++seed) {
    C7309Bench s;
    CSimFaultInjector injector(seed, rates, transfers);
    bool hung = false;
    const uint64_t startMs = s.bench.clock.NowMs();
    CSimFault guard;
    guard.count = 0;
    guard.unplug = true;
    guard.match = [&](const CSimTransfer&) {
      if (s.bench.clock.NowMs() - startMs <= kBurnBoundMs) return false;
      hung = true;
      return true;
    };
    s.controller->InjectFault(std::move(guard));
    injector.SetStuckFlash(&s.bridge.Flash());
    injector.Arm(*s.controller);
    const bool passed = s.Burn();
    ++(passed ? pass : fail);
    for (size_t k = 0; k < kSimFaultKinds; ++k) fired[k] += injector.Fired()[k];

    const std::string where = "7309 seed " + std::to_string(seed) + " [" + injector.Plan() + "]: ";
    const std::vector<uint8_t> flash = s.Flash();
    const bool tagged = s.bridge.StoredCodeIsValid();
    if (passed && !(flash == s.image && tagged))
      violations.push_back(where + "PASS without the image in the 7309");
    if (!passed && tagged && flash != s.image && flash != s.old)
      violations.push_back(where + "a tag marks code that is neither the old image nor the new");
    if (hung || s.bench.clock.NowMs() - startMs > kBurnBoundMs)
      violations.push_back(where + "the burn did not end in bounded time");
  }
  std::printf("\n7309: %llu burns, %llu PASS, %llu FAIL; faults injected:",
              (unsigned long long)burns, (unsigned long long)pass, (unsigned long long)fail);
  for (size_t k = 0; k < kSimFaultKinds; ++k)
    if (fired[k])
      std::printf(" %s %llu", SimFaultKindName(SimFaultKind(k)), (unsigned long long)fired[k]);
  std::printf("\ninvariant violations: %zu\n", violations.size());
  for (const std::string& v : violations) std::printf("  %s\n", v.c_str());
  EXPECT_TRUE(violations.empty());
}

}  // namespace
