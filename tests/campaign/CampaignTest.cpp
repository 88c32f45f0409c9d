// The reliability campaign: seeded burns of every storage kind through the whole station with
// faults injected on the simulated camera, and the promises checked after each burn. The
// number of burns per kind, the first seed and the kinds come from the environment, so that
// the same test runs a short campaign in CI and a long one by hand:
//   LUMICARVE_CAMPAIGN_BURNS  burns per kind (default 12)
//   LUMICARVE_CAMPAIGN_SEED   seed of the first burn (default 1)
//   LUMICARVE_CAMPAIGN_KIND   only this kind (flash, eeprom16, eeprom8, mtp, otp)
//   LUMICARVE_CAMPAIGN_VERBOSE  a line per burn: the faults armed and where, and the outcome
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/SerialNumberFile.h"
#include "device/OtpDownload.h"
#include "image/ChipModels.h"
#include "image/ImageBuilder.h"
#include "sim/controller/SimOtp.h"
#include "sim/faults/SimFaultInjector.h"
#include "sim/station/SimStation.h"
#include "tests/e2e/E2eStation.h"

namespace {

// No burn may take longer on the station's clock: every wait of the station is bounded, the
// longest chain of them (attempts, resets, the camera's return) stays far below.
constexpr uint64_t kBurnBoundMs = 15 * 60 * 1000;

struct CKind {
  std::string name;
  std::string cameras;
  std::vector<uint8_t> image;
  CImageLayout layout;
  bool serialInserted = false;
  bool otp = false;
};

std::vector<CKind> Kinds() {
  std::vector<CKind> kinds;
  std::string error;
  auto builtin = [](const char* name) {
    return LayoutOf(*BuiltinIcTypeInfo(*FindBuiltinIcType(name)));
  };
  kinds.push_back(
      {"flash", "VTX7372", MakeSampleImage("VTX7372", error), builtin("VTX7372"), true});
  for (int row = 0; const std::optional<CIcTypeInfo> info = BuiltinIcTypeInfo(row); ++row) {
    if (info->busType == "USB" && info->memoryType == "EEPROM16") {
      kinds.push_back(
          {"eeprom16", info->icName, MakeSampleImage(info->icName, error), LayoutOf(*info), true});
      break;
    }
  }
  kinds.push_back({"eeprom8", "VTX7357:eeprom8", MakeSampleImage("VTX7357", error, "eeprom8"),
                   builtin("VTX7357")});
  kinds.push_back(
      {"mtp", "VTX7357:mtp", MakeSampleImage("VTX7357", error, "mtp"), builtin("VTX7357")});
  // An OTP image: the small cache code and the configuration, the two sections the OTP takes.
  const CImageLayout otpLayout{0, 8192, 0, 3, "VTX7357"};
  std::vector<uint8_t> code(400);
  for (size_t i = 0; i < code.size(); ++i) code[i] = uint8_t(1 + (3 + i * 37) % 255);
  kinds.push_back({"otp", "VTX7357:otp",
                   CImageBuilder(otpLayout, otpLayout.chipInfo)
                       .StorageKind(0x60)
                       .HwVersion(ModelCodeOfChip(3), 0x0001)
                       .EepInfo(0x12)
                       .SmallCache(code)
                       .VidPid(0x2E1A, 0x6366, 0x0100)
                       .String(1, "MAKER")
                       .Build(),
                   otpLayout, false, true});
  return kinds;
}

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 0) : fallback;
}

// What one burn left behind, read through the simulator without faults.
struct CAfter {
  bool seen = false;
  std::vector<uint8_t> stored;
  bool tagValid = false;
  std::optional<std::vector<uint8_t>> otpCode, otpConfig;
  uint64_t elapsedMs = 0;
  bool hung = false;
};

struct CTally {
  uint64_t burns = 0, pass = 0, fail = 0, retries = 0, retryPass = 0;
  std::array<uint64_t, kSimFaultKinds> fired{};
};

class CCampaign {
 public:
  explicit CCampaign(const CKind& kind) : m_kind(kind) {
    m_station.Prepare(kind.cameras, kind.image, "LC-00001");
    // A clean burn tells how many transfers a burn of this camera makes.
    uint64_t transfers = 0;
    CBurnRequest request;
    request.afterBurn = [&](CSimStation& sim) { transfers = sim.Camera(0).TransferCount(); };
    const CBurnResult clean = m_station.Burn(request);
    EXPECT_TRUE(clean.pass) << kind.name << ": " << m_station.output;
    m_transfers = uint32_t(transfers);
    // The camera that burn left is the one every odd seed starts from: a camera burned before,
    // whose code with its own serial number must survive a failed burn or give way to the
    // new image whole.
    std::filesystem::copy_file(m_station.Path("sim/camera-1.bin"), m_station.Path("old.bin"));
    m_old = kind.image;
    if (kind.serialInserted) InsertSerialNumber(m_old, "LC-00001", kind.layout, CSnSettings{});
    m_station.Write("serial number.txt", std::string("LC-*****\r\nLC-00001\r\n"));
  }

  // One seeded burn on a fresh camera; false with the violations added when a promise broke.
  void Run(uint64_t seed, CTally& tally, std::vector<std::string>& violations) {
    std::filesystem::remove(m_station.Path("sim/camera-1.bin"));
    m_startedOld = seed & 1;
    if (m_startedOld)
      std::filesystem::copy_file(m_station.Path("old.bin"), m_station.Path("sim/camera-1.bin"));
    CSimFaultInjector injector(seed, CSimFaultRates::Uniform(0.08), m_transfers);
    CAfter after;
    const CBurnResult result = Burn(&injector, after);
    ++tally.burns;
    ++(result.pass ? tally.pass : tally.fail);
    for (size_t k = 0; k < kSimFaultKinds; ++k) tally.fired[k] += injector.Fired()[k];

    auto violation = [&](const std::string& what) {
      violations.push_back(m_kind.name + " seed " + std::to_string(seed) + " [" + injector.Plan() +
                           "]: " + what + " (" + result.statusText + ")");
    };
    Check(result, after, violation);
    lastRun = injector.Plan() + " fired " + std::to_string(injector.FiredTotal()) + ": " +
              result.statusText + " at " + std::to_string(after.elapsedMs) + " ms";
    if (std::getenv("LUMICARVE_CAMPAIGN_VERBOSE"))
      std::printf("%s seed %llu [%s] fired %u: %s %s\n", m_kind.name.c_str(),
                  (unsigned long long)seed, injector.Plan().c_str(), injector.FiredTotal(),
                  result.pass ? "PASS" : "FAIL", result.statusText.c_str());

    // An OTP left by a failed burn takes the next burn, which appends to it, or repairs the
    // interrupted write and still fails (it reports no burn it did not make): the OTP then
    // holds the image, and the burn after that one passes.
    if (m_kind.otp && !result.pass) {
      for (int attempt = 0; attempt < 2; ++attempt) {
        CAfter again;
        const CBurnResult retry = Burn(nullptr, again);
        ++tally.burns;
        ++tally.retries;
        if (retry.pass) ++tally.retryPass;
        Check(retry, again, violation);
        if (retry.pass) break;
        if (attempt == 0 && OtpHoldsImage(again)) continue;
        violation("the OTP left by the failed burn cannot be burned again: " + retry.statusText);
        break;
      }
    }
  }

  // The last seeded burn: its faults, how many fired, its outcome and station time.
  std::string lastRun;

 private:
  CBurnResult Burn(CSimFaultInjector* injector, CAfter& after) {
    m_serialBefore = m_station.Read("serial number.txt");
    const size_t line = m_serialBefore.find("\r\n") + 2;
    m_serial = m_serialBefore.substr(line, m_serialBefore.find("\r\n", line) - line);
    uint64_t startMs = 0;
    CBurnRequest request;
    request.beforeBurn = [&](CSimStation& sim) {
      startMs = sim.Clock().NowMs();
      CVirtualClock* clock = &sim.Clock();
      // A burn past its bound loses its camera, so that even a station that would wait for
      // ever ends, and the hang is counted.
      CSimFault guard;
      guard.count = 0;
      guard.unplug = true;
      guard.match = [clock, startMs, &after](const CSimTransfer&) {
        if (clock->NowMs() - startMs <= kBurnBoundMs) return false;
        after.hung = true;
        return true;
      };
      sim.Camera(0).InjectFault(std::move(guard));
      if (injector) injector->Arm(sim.Camera(0));
    };
    request.afterBurn = [&](CSimStation& sim) {
      CSimController& camera = sim.Camera(0);
      after.seen = true;
      after.elapsedMs = sim.Clock().NowMs() - startMs;
      after.stored = Stored(camera, m_kind.image.size());
      after.tagValid = camera.StoredCodeIsValid();
      if (auto* otp = dynamic_cast<CSimOtp*>(&camera.Storage())) {
        if (auto block = otp->BootBlock(0x55)) after.otpCode = block->bytes;
        if (auto block = otp->BootBlock(0xAA)) after.otpConfig = block->bytes;
      }
    };
    return m_station.Burn(request);
  }

  bool OtpHoldsImage(const CAfter& after) const {
    return after.otpCode == CutOtpSection(m_kind.image, 0).bytes &&
           after.otpConfig == CutOtpSection(m_kind.image, 1).bytes;
  }

  template <typename Violation>
  void Check(const CBurnResult& result, const CAfter& after, Violation&& violation) {
    const std::string serialAfter = m_station.Read("serial number.txt");
    if (!after.seen) {
      violation("the burn did not reach the camera");
      return;
    }
    std::vector<uint8_t> expected = m_kind.image;
    if (m_kind.serialInserted) InsertSerialNumber(expected, m_serial, m_kind.layout, CSnSettings{});

    bool imageInPlace = false;
    if (m_kind.otp) {
      imageInPlace = OtpHoldsImage(after);
    } else {
      imageInPlace = after.stored == expected && after.tagValid;
    }
    if (result.pass && !imageInPlace) violation("PASS without the image in the camera");
    if (!result.pass && !m_kind.otp && after.tagValid && after.stored != expected &&
        !(m_startedOld && after.stored == m_old))
      violation("a tag marks code that is neither the image nor the camera's earlier code");

    if (result.pass && m_kind.serialInserted) {
      const std::optional<std::string> next = NextSerialNumber("LC-*****", m_serial);
      if (serialAfter != "LC-*****\r\n" + *next + "\r\n")
        violation("serial number.txt did not advance once: " + serialAfter);
      if (!m_passedSerials.insert(m_serial).second)
        violation("serial " + m_serial + " burned into two cameras that passed");
    } else if (serialAfter != m_serialBefore) {
      violation("serial number.txt changed without a PASS: " + serialAfter);
    }
    if (after.hung || after.elapsedMs > kBurnBoundMs)
      violation("the burn took " + std::to_string(after.elapsedMs) + " ms of station time");
  }

  const CKind& m_kind;
  CE2eStation m_station;
  uint32_t m_transfers = 0;
  std::vector<uint8_t> m_old;
  bool m_startedOld = false;
  std::string m_serialBefore, m_serial;
  std::set<std::string> m_passedSerials;
};

TEST(CampaignTest, SeededFaultyBurnsKeepEveryPromise) {
  const uint64_t burns = EnvNumber("LUMICARVE_CAMPAIGN_BURNS", 12);
  const uint64_t firstSeed = EnvNumber("LUMICARVE_CAMPAIGN_SEED", 1);
  const char* only = std::getenv("LUMICARVE_CAMPAIGN_KIND");

  std::map<std::string, CTally> tallies;
  std::vector<std::string> violations;
  const std::vector<CKind> kinds = Kinds();
  for (const CKind& kind : kinds) {
    if (only && *only && kind.name != only) continue;
    ASSERT_FALSE(kind.image.empty()) << kind.name;
    CCampaign campaign(kind);
    CTally& tally = tallies[kind.name];
    for (uint64_t n = 0; n < burns; ++n) campaign.Run(firstSeed + n, tally, violations);
  }

  std::printf("\nseeds %llu..%llu per kind\n", (unsigned long long)firstSeed,
              (unsigned long long)(firstSeed + burns - 1));
  std::printf("%-9s %7s %7s %7s %8s\n", "kind", "burns", "PASS", "FAIL", "retried");
  CTally total;
  for (const auto& [name, t] : tallies) {
    std::printf("%-9s %7llu %7llu %7llu %8llu\n", name.c_str(), (unsigned long long)t.burns,
                (unsigned long long)t.pass, (unsigned long long)t.fail,
                (unsigned long long)t.retries);
    total.burns += t.burns;
    total.pass += t.pass;
    total.fail += t.fail;
    total.retries += t.retries;
    for (size_t k = 0; k < kSimFaultKinds; ++k) total.fired[k] += t.fired[k];
  }
  std::printf("%-9s %7llu %7llu %7llu %8llu\n", "all", (unsigned long long)total.burns,
              (unsigned long long)total.pass, (unsigned long long)total.fail,
              (unsigned long long)total.retries);
  std::printf("faults injected:");
  for (size_t k = 0; k < kSimFaultKinds; ++k)
    std::printf(" %s %llu", SimFaultKindName(SimFaultKind(k)), (unsigned long long)total.fired[k]);
  std::printf("\ninvariant violations: %zu\n", violations.size());
  for (const std::string& v : violations) std::printf("  %s\n", v.c_str());
  EXPECT_TRUE(violations.empty());
}

// A seed replays its burn: the same faults at the same points, the same outcome at the same
// station time, which is how a failing seed of a long campaign is looked into.
TEST(CampaignTest, ASeedReplaysTheSameBurn) {
  const std::vector<CKind> kinds = Kinds();
  for (uint64_t seed : {2, 9, 11}) {
    std::string first;
    for (int round = 0; round < 2; ++round) {
      CCampaign campaign(kinds[0]);
      CTally tally;
      std::vector<std::string> violations;
      campaign.Run(seed, tally, violations);
      EXPECT_TRUE(violations.empty());
      if (round == 0)
        first = campaign.lastRun;
      else
        EXPECT_EQ(campaign.lastRun, first) << "seed " << seed;
    }
    EXPECT_NE(first.find("fired 1"), std::string::npos) << "seed " << seed << ": " << first;
  }
}

}  // namespace
