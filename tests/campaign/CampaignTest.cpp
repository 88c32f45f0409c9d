// The reliability campaign: seeded burns of every storage kind through the whole station with
// faults injected on the simulated camera, and the promises checked after each burn. Each seed
// is a camera of its own; "serial number.txt" runs on across all of them as on a station. The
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

// Every kind of fault now and then; the cuts part-way through a storage write more often.
CSimFaultRates CampaignRates() {
  CSimFaultRates rates = CSimFaultRates::Uniform(0.08);
  rates.probability[size_t(SimFaultKind::kPowerLossInWrite)] = 0.15;
  rates.probability[size_t(SimFaultKind::kUnplugInWrite)] = 0.15;
  return rates;
}

// The faults after which the camera has lost its power or left the bus.
bool PowerLost(const CSimFaultInjector& injector) {
  for (SimFaultKind kind : {SimFaultKind::kPowerLoss, SimFaultKind::kNeverReturns,
                            SimFaultKind::kPowerLossInWrite, SimFaultKind::kUnplugInWrite}) {
    if (injector.Fired()[size_t(kind)]) return true;
  }
  return false;
}

// The write of the tag that marks the code valid, as the station may send it: the flash's two
// bytes at its tag address (or the tag command), the 16-bit EEPROM's signature byte at 1.
bool IsTagWrite(const CSimTransfer& t, const CKind& kind) {
  const bool flash = !kind.otp && kind.layout.tagAddress != 0;
  const uint32_t at = flash ? kind.layout.tagAddress : 1;
  const uint16_t length = flash ? 2 : 1;
  if (t.isCommandBlock) {
    const CSimCommand& c = t.command;
    if (c.cls != kClassStorage) return false;
    if (flash && c.opcode == kOpSfWriteTag) return true;
    return c.opcode == (flash ? kOpSfWrite : kOpEep16Write) && c.Address32() == at &&
           c.length == length;
  }
  if (!t.IsVendorRequest() || (t.bmRequestType & 0x80)) return false;
  if (flash && (t.bRequest == 0x34 || t.bRequest == 0x03)) return true;  // the tag requests
  const bool write = flash ? t.bRequest == 0x2F || t.bRequest == 0x04 : t.bRequest == 0x38;
  const uint32_t address = uint32_t((t.wValue >> 8) & 0x0F) << 16 | t.wIndex;
  return write && address == at && t.length == length;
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
  bool tagWriteSent = false;  // the station sent the tag write (or tried to)
};

struct CTally {
  uint64_t burns = 0, pass = 0, fail = 0, retries = 0, retryPass = 0, powerLosses = 0;
  std::array<uint64_t, kSimFaultKinds> fired{};
};

class CCampaign {
 public:
  explicit CCampaign(const CKind& kind) : m_kind(kind) {
    m_station.Prepare(kind.cameras, kind.image, "LC-00001");
    // A clean burn tells how many transfers and storage writes a burn of this camera makes.
    CBurnRequest request;
    request.afterBurn = [&](CSimStation& sim) {
      m_transfers = uint32_t(sim.Camera(0).TransferCount());
      m_storageWrites = sim.Camera(0).StorageWriteCount();
    };
    const CBurnResult clean = m_station.Burn(request);
    EXPECT_TRUE(clean.pass) << kind.name << ": " << m_station.output;
    // The camera that burn left is the one every odd seed starts from: a camera burned before,
    // whose code with its own serial number must survive a failed burn or give way to the
    // new image whole. Its serial, LC-00001, is used: the seeds burn from LC-00002 on.
    std::filesystem::copy_file(m_station.Path("sim/camera-1.bin"), m_station.Path("old.bin"));
    // A camera burned before this station's unit database kept the record: not a re-burn
    // here, so each seed burns it with a new serial.
    for (const char* file : {"units.db", "units.db-wal", "units.db-shm"})
      std::filesystem::remove(m_station.Path(file));
    m_old = kind.image;
    if (kind.serialInserted) InsertSerialNumber(m_old, "LC-00001", kind.layout, CSnSettings{});
    m_station.Write("serial number.txt", std::string("LC-*****\r\nLC-00002\r\n"));
  }

  // One seeded burn on a fresh camera; false with the violations added when a promise broke.
  void Run(uint64_t seed, CTally& tally, std::vector<std::string>& violations) {
    std::filesystem::remove(m_station.Path("sim/camera-1.bin"));
    m_startedOld = seed & 1;
    if (m_startedOld)
      std::filesystem::copy_file(m_station.Path("old.bin"), m_station.Path("sim/camera-1.bin"));
    m_offered.clear();
    CSimFaultInjector injector(seed, CampaignRates(), m_transfers);
    injector.SetStorageWrites(m_storageWrites);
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
    lastFired = injector.FiredTotal();
    lastRun = injector.Plan() + " fired " + std::to_string(injector.FiredTotal()) + ": " +
              result.statusText + " at " + std::to_string(after.elapsedMs) + " ms";
    if (std::getenv("LUMICARVE_CAMPAIGN_VERBOSE"))
      std::printf("%s seed %llu [%s] fired %u: %s %s; holds %s, offers %s\n", m_kind.name.c_str(),
                  (unsigned long long)seed, injector.Plan().c_str(), injector.FiredTotal(),
                  result.pass ? "PASS" : "FAIL", result.statusText.c_str(),
                  HeldSerial(after).value_or("-").c_str(),
                  Offered(m_station.Read("serial number.txt")).c_str());

    // After a power loss the camera boots from what its storage holds, and a burn of the same
    // image passes. An OTP left by any failed burn takes the next burn, which appends to it,
    // or repairs the interrupted write and still fails (it reports no burn it did not make):
    // the OTP then holds the image, and the burn after that one passes. Any other camera that
    // failed is set aside.
    const bool powerLost = PowerLost(injector);
    if (powerLost) ++tally.powerLosses;
    if (!result.pass && (powerLost || m_kind.otp)) {
      for (int attempt = 0; attempt < 2; ++attempt) {
        const CBurnResult retry = Burn(nullptr, after);
        ++tally.burns;
        ++tally.retries;
        if (retry.pass) ++tally.retryPass;
        Check(retry, after, violation);
        if (retry.pass) break;
        if (m_kind.otp && attempt == 0 && OtpHoldsImage(after)) continue;
        violation(std::string(powerLost ? "after the power loss" : "after the failed burn") +
                  ", a burn of the same image fails: " + retry.statusText);
        break;
      }
    }
    HoldSerial(seed, after, violation);
  }

  // The last seeded burn: its faults, how many fired, its outcome and station time.
  std::string lastRun;
  uint32_t lastFired = 0;

 private:
  CBurnResult Burn(CSimFaultInjector* injector, CAfter& after) {
    after = CAfter{};
    m_serialBefore = m_station.Read("serial number.txt");
    m_serial = Offered(m_serialBefore);
    m_offered.push_back(m_serial);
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
      // Looks at every transfer the station sends, before any fault decides it.
      CSimFault tagWatch;
      tagWatch.count = 0;
      tagWatch.match = [this, &after](const CSimTransfer& t) {
        if (m_kind.serialInserted && IsTagWrite(t, m_kind)) after.tagWriteSent = true;
        return false;
      };
      sim.Camera(0).InjectFault(std::move(tagWatch));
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
    CBurnResult result = m_station.Burn(request);
    // A unit that presents its serial in doubt (a retry after a FAIL from the tag write on)
    // gets that serial again, not the one the file offers.
    if (!result.serial.empty() && result.serial != m_serial) {
      m_serial = result.serial;
      m_offered.push_back(m_serial);
    }
    return result;
  }

  // The serial number "serial number.txt" offers next.
  static std::string Offered(const std::string& file) {
    const size_t line = file.find("\r\n") + 2;
    return file.substr(line, file.find("\r\n", line) - line);
  }

  // The serial of this seed's camera when it holds valid code carrying one the station
  // offered it; none for the earlier code it started with.
  std::optional<std::string> HeldSerial(const CAfter& after) const {
    if (!m_kind.serialInserted || !after.tagValid) return std::nullopt;
    for (const std::string& serial : m_offered) {
      std::vector<uint8_t> image = m_kind.image;
      InsertSerialNumber(image, serial, m_kind.layout, CSnSettings{});
      if (after.stored == image) return serial;
    }
    return std::nullopt;
  }

  // No serial is on two cameras that hold valid code, whatever their burns reported: the
  // camera this seed leaves behind keeps its serial, and no other camera may get it.
  template <typename Violation>
  void HoldSerial(uint64_t seed, const CAfter& after, Violation&& violation) {
    const std::optional<std::string> serial = HeldSerial(after);
    if (!serial) return;
    const auto [holder, fresh] = m_holders.emplace(*serial, seed);
    if (!fresh)
      violation("serial " + *serial + " is on two cameras that hold valid code (seeds " +
                std::to_string(holder->second) + " and " + std::to_string(seed) + ")");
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

    // The serial file advances once on a PASS; a FAIL leaves it alone unless the tag write
    // was sent, after which the serial counts as used and it may advance once. Whatever the
    // burn reported, a serial that is on a camera holding valid code is never offered again.
    const bool advanced =
        m_kind.serialInserted &&
        serialAfter == "LC-*****\r\n" + *NextSerialNumber("LC-*****", m_serial) + "\r\n";
    if (result.pass && m_kind.serialInserted && !advanced)
      violation("serial number.txt did not advance once: " + serialAfter);
    if (!result.pass && serialAfter != m_serialBefore && !(advanced && after.tagWriteSent))
      violation("serial number.txt changed on a FAIL before the tag write: " + serialAfter);
    if (!m_kind.serialInserted && serialAfter != m_serialBefore)
      violation("serial number.txt changed for an image without a serial: " + serialAfter);
    if (HeldSerial(after) == m_serial && Offered(serialAfter) == m_serial)
      violation("serial " + m_serial + " is on a camera with valid code and offered again");
    if (after.hung || after.elapsedMs > kBurnBoundMs)
      violation("the burn took " + std::to_string(after.elapsedMs) + " ms of station time");
  }

  const CKind& m_kind;
  CE2eStation m_station;
  uint32_t m_transfers = 0;
  uint32_t m_storageWrites = 0;
  std::vector<uint8_t> m_old;
  bool m_startedOld = false;
  std::string m_serialBefore, m_serial;
  // The serials offered to this seed's camera, and the camera (seed) holding each serial.
  std::vector<std::string> m_offered;
  std::map<std::string, uint64_t> m_holders;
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
  std::printf("%-9s %7s %7s %7s %8s %11s %9s\n", "kind", "burns", "PASS", "FAIL", "retried",
              "power lost", "cut write");
  auto row = [](const char* name, const CTally& t) {
    const uint64_t cuts = t.fired[size_t(SimFaultKind::kPowerLossInWrite)] +
                          t.fired[size_t(SimFaultKind::kUnplugInWrite)];
    std::printf("%-9s %7llu %7llu %7llu %8llu %11llu %9llu\n", name, (unsigned long long)t.burns,
                (unsigned long long)t.pass, (unsigned long long)t.fail,
                (unsigned long long)t.retries, (unsigned long long)t.powerLosses,
                (unsigned long long)cuts);
  };
  CTally total;
  for (const auto& [name, t] : tallies) {
    row(name.c_str(), t);
    total.burns += t.burns;
    total.pass += t.pass;
    total.fail += t.fail;
    total.retries += t.retries;
    total.powerLosses += t.powerLosses;
    for (size_t k = 0; k < kSimFaultKinds; ++k) total.fired[k] += t.fired[k];
  }
  row("all", total);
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
  // The first three seeds whose faults fire, each burned twice on a station of its own.
  int replayed = 0;
  for (uint64_t seed = 1; seed < 40 && replayed < 3; ++seed) {
    std::string first;
    for (int round = 0; round < 2; ++round) {
      CCampaign campaign(kinds[0]);
      CTally tally;
      std::vector<std::string> violations;
      campaign.Run(seed, tally, violations);
      EXPECT_TRUE(violations.empty()) << "seed " << seed;
      if (round == 1) {
        EXPECT_EQ(campaign.lastRun, first) << "seed " << seed;
        ++replayed;
      } else if (campaign.lastFired == 0) {
        break;
      }
      first = campaign.lastRun;
    }
  }
  EXPECT_EQ(replayed, 3);
}

}  // namespace
