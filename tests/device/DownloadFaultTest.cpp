/*
 * Runs one burn per table row on a simulated flash camera, with one step broken in each row but
 * the first, and checks the failure code, the code mode and, where nothing should have been
 * written, the stored bytes. A row's arm function plants the fault after the camera is listed and
 * the image loaded, so the failure falls inside RunDownload. Row and burn share the camera, its
 * flash and the stop flag through CFaultBench. Each row gets a fresh bench and station, while the
 * image and the old content are made once.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SimCameraBench.h"
#include "base/Config.h"
#include "base/StationValues.h"
#include "device/DevFlow.h"
#include "device/ICTypeIni.h"
#include "device/Station.h"
#include "image/ChipModels.h"
#include "image/ImageBuilder.h"
#include "image/SerialInsertion.h"
#include "sim/controller/SimSpiFlash.h"

namespace {

// The configuration area starts at 0xEE00 and takes 512 bytes, up to 0xEFFF, so 0xEFFE addresses
// its last two bytes. The stuck byte at 0xEE01 lies inside it.
const CImageLayout kFlash7372{0xEE00, 512, 0xEFFE, 12, "VTX7372"};

class CTextSerial final : public ISerialNumberSource {
 public:
  std::string SerialNumber() const override { return text; }
  std::string text;
};

// The camera's second-generation vendor requests for the flash.
constexpr uint8_t kRequestEraseChip = 0x32;
constexpr uint8_t kRequestEraseSector = 0x33;
constexpr uint8_t kRequestWriteFlash = 0x2F;

// The two pointers own nothing: the flash is moved into the camera and the camera belongs to the
// bench, so they hold while this struct lives. The stop flag is atomic because a transfer observer
// sets it while the burn polls it.
struct CFaultBench {
  CSimCameraBench bench;
  CSimController* camera = nullptr;
  CSimSpiFlash* flash = nullptr;
  std::atomic<bool> stop{false};
};

struct FaultCase {
  const char* what;
  std::string serial;
  std::function<void(CFaultBench&)> arm;
  uint32_t failCode;   // 0: the burn passes
  bool cameraTouched;  // the camera was switched into its ROM code at all
  SimCodeMode modeAfter;
};

const std::vector<FaultCase>& FaultCases() {
  static const std::vector<FaultCase> cases = {
      {"the burn passes", "SN0042", [](CFaultBench&) {}, 0, true, SimCodeMode::kCache},
      {"a serial number that does not fit", std::string(49, '9'), [](CFaultBench&) {}, kSaveSNFail,
       false, SimCodeMode::kCache},
      // In the configuration area, whose sector the new serial number makes the burn rewrite.
      {"bytes that do not verify", "SN0042",
       [](CFaultBench& b) { b.flash->SetStuckBits(0xEE01, 0xFF); }, kCompareDataFail, true,
       SimCodeMode::kRom},
      {"an erase that never gets through", "SN0042",
       [](CFaultBench& b) {
         CSimFault fault;
         fault.match = [](const CSimTransfer& t) {
           return t.IsVendorRequest() &&
                  (t.bRequest == kRequestEraseChip || t.bRequest == kRequestEraseSector);
         };
         // A count of 0 goes with an erase that never gets through, so that a retry fails as well.
         fault.count = 0;
         b.camera->InjectFault(fault);
       },
       kEraseFlashFail, true, SimCodeMode::kRom},
      {"a camera that does not come back from its ROM entry", "SN0042",
       [](CFaultBench& b) {
         // The camera leaves the bus on this request, so the row expects the code mode to stay
         // kCache and the flash to be untouched.
         CSimFault fault;
         fault.match = SimMatchVendorRequest(0x20);
         fault.unplug = true;
         b.camera->InjectFault(fault);
       },
       kResetDeviceFail, false, SimCodeMode::kCache},
      // The new serial number's block is the one data block: the stop ends the read-back.
      {"a stop request once the data goes out", "SN0042",
       [](CFaultBench& b) {
         // Raising the flag from inside a transfer fixes the point at which the burn meets it,
         // independent of timing.
         b.camera->SetTransferObserver([&b](const CSimTransfer& t, const TransferResult&) {
           // A data block, not the old tag's two bytes that go first.
           if (t.bmRequestType == 0x40 && t.bRequest == kRequestWriteFlash && t.length > 2)
             b.stop = true;
         });
       },
       kReadFlashFail, true, SimCodeMode::kRom},
  };
  return cases;
}

TEST(DownloadFaultTest, EveryFailingStepEndsTheBurnWithItsCode) {
  // A fresh directory: one named after the pid alone may hold what a dead process left.
  std::string pattern =
      (std::filesystem::temp_directory_path() / "lumicarve-faults-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(pattern.data()));
  const std::filesystem::path dir = pattern;
  std::vector<uint8_t> image = CImageBuilder(kFlash7372, kFlash7372.chipInfo)
                                   .HwVersion(ModelCodeOfChip(kFlash7372.chipInfo), 0x0001)
                                   .VidPid(0x2E1A, 0x6366, 0x0100)
                                   .String(1, "MAKER")
                                   .ImageSize(0x10000)
                                   .Build();
  const std::string imagePath = (dir / "fw.vxf").string();
  std::ofstream(imagePath, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  std::vector<uint8_t> old = image;
  ASSERT_TRUE(InsertSerialNumber(old, "OLD0001", kFlash7372, CSnSettings{}));

  for (const FaultCase& c : FaultCases()) {
    SCOPED_TRACE(c.what);
    // These settings are process-wide and are reset for each row, so that no row depends on the
    // one before.
    SetIcIniType(0);
    SetEditionValue(2);
    ConfigIni().Clear();
    CFaultBench b;
    auto flash = std::make_unique<CSimSpiFlash>(&b.bench.clock);
    flash->Poke(0, old);
    // The raw pointer is taken before the move, because the unique_ptr is empty afterwards.
    b.flash = flash.get();
    b.camera = &b.bench.AddCamera("VTX7372", std::move(flash), 1);

    CTextSerial serial;
    serial.text = c.serial;
    CStationEnvironment environment;
    environment.serialSource = &serial;
    environment.programDirectory = dir.string();
    environment.stopRequested = [&b] { return b.stop.load(); };
    CStation station(environment);
    b.bench.Attach(station.Cam());
    station.InitStation();
    station.Handler()->Record().image.imagePath = imagePath;
    ASSERT_EQ(station.Handler()->DEV_GetDevcieListForQuillmark(), 1);
    station.CreateHandler();
    // The record is taken after CreateHandler, so that it belongs to the handler that burns.
    CStationImageRecord& record = station.Handler()->Record();
    ASSERT_TRUE(LoadImage(record.image, dir.string()));
    ASSERT_EQ(station.Handler()->ParseImage(record.image.image.data(),
                                            static_cast<uint32_t>(record.image.image.size())),
              1);
    // A refresh overwrites this text, so finding it unchanged later shows that none ran. The posts
    // of the listing are dropped next, leaving the burn's own.
    record.info.state = "before the burn";
    b.bench.status.posts.clear();

    c.arm(b);
    // True comes back for failing burns too; success or failure is read from the posts.
    ASSERT_TRUE(station.RunDownload());
    b.camera->SetTransferObserver({});

    const std::vector<uint64_t> fails = b.bench.status.Of(kMsgFail);
    if (c.failCode == 0) {
      EXPECT_TRUE(fails.empty());
      EXPECT_EQ(b.bench.status.Of(kMsgPass), std::vector<uint64_t>{kFirmwareUpdateSucceed});
      EXPECT_EQ(b.bench.status.Of(kMsgAdvanceSerial).size(), 1u);
    } else {
      EXPECT_EQ(fails, std::vector<uint64_t>{c.failCode});
      EXPECT_TRUE(b.bench.status.Of(kMsgPass).empty());
      EXPECT_TRUE(b.bench.status.Of(kMsgAdvanceSerial).empty());
    }
    // The serial number step comes before the first caption, so its failure is the one that leaves
    // no status text.
    EXPECT_EQ(b.bench.status.Of(kMsgStatusText).empty(), c.failCode == kSaveSNFail);
    // Rows that fail after the switch to ROM code leave the camera there; a pass, or a failure
    // before the switch, ends in kCache.
    EXPECT_EQ(b.camera->CodeMode(), c.modeAfter);
    // After the serial-number step fails nothing else runs, not even the refresh.
    EXPECT_EQ(record.info.state == "before the burn", c.failCode == kSaveSNFail);
    if (!c.cameraTouched) {
      std::vector<uint8_t> stored(old.size());
      b.camera->Storage().Peek(0, stored);
      EXPECT_EQ(stored, old);
    }
  }
  ConfigIni().Clear();
  std::filesystem::remove_all(dir);
}

}  // namespace
