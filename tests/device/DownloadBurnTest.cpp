/*
 * Burns firmware images onto simulated cameras through a whole station and compares the stored
 * bytes, the status posts and the refreshed records with what the burn should leave. A typical
 * test fills a storage, plugs in the camera, writes the image file, lists the cameras, then calls
 * Start and RunDownload. Listing comes first because it finds the camera that the image is checked
 * against. One test drives the handler directly in place of RunDownload, and one ends at the
 * refusal of a wrong image.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "SampleBurn.h"
#include "SimCameraBench.h"
#include "base/Config.h"
#include "base/StationValues.h"
#include "device/DevFlow.h"
#include "device/ICTypeIni.h"
#include "device/Station.h"
#include "image/ChipModels.h"
#include "image/ImageBuilder.h"
#include "image/SerialInsertion.h"
#include "platform/SystemInformation.h"
#include "sim/controller/SimEeprom.h"
#include "sim/controller/SimMtp.h"
#include "sim/controller/SimSpiFlash.h"

namespace {

class DownloadBurnTest : public testing::Test {
 protected:
  void SetUp() override {
    // The directory name holds the process id and the test name, so tests running in parallel do
    // not overwrite each other's image files.
    m_dir = std::filesystem::temp_directory_path() /
            ("lumicarve-burn-" + std::to_string(::getpid()) + "-" +
             testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(m_dir);
    SetIcIniType(0);
    SetEditionValue(2);
    ConfigIni().Clear();
  }
  void TearDown() override {
    ConfigIni().Clear();
    std::filesystem::remove_all(m_dir);
  }

  std::string WriteImage(const std::vector<uint8_t>& image) {
    const std::string path = (m_dir / "fw.vxf").string();
    // Binary mode keeps the image bytes as they are. The temporary stream closes at the end of the
    // statement, so the file is complete when its path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    return path;
  }

  // The bench must live longer than the returned station, which is attached to it, so the tests
  // declare it first. The image path is set last, on the handler that exists once InitStation has
  // run.
  std::unique_ptr<CStation> MakeStation(CSimCameraBench& bench, const std::string& imagePath) {
    CStationEnvironment environment;
    environment.serialSource = &m_serial;
    environment.systemInformation = std::make_shared<CFixedBoard>();
    environment.programDirectory = m_dir.string();
    auto station = std::make_unique<CStation>(environment);
    bench.Attach(station->Cam());
    station->InitStation();
    station->Handler()->Record().image.imagePath = imagePath;
    return station;
  }

  // What the dialog's Start does before the worker burns.
  static void Start(CStation& station) {
    const std::string path = station.Handler()->Record().image.imagePath;
    // A code of 0 means the image was accepted; a refusal comes back as its own code. A failed
    // ASSERT leaves this helper, not the calling test.
    ASSERT_EQ(station.PrepareBurn(path), 0u);
    ASSERT_FALSE(station.Handler()->Record().image.image.empty());
  }

  std::filesystem::path m_dir;
  // The station's environment carries a pointer to this source, and the fixture outlives the
  // stations its tests build.
  CFixedSerial m_serial{"SN0042"};
};

TEST_F(DownloadBurnTest, AFlashCameraTakesTheImageWithItsSerialAndComesBackOnIt) {
  CSimCameraBench bench;
  std::vector<uint8_t> image = SampleImage(kFlash7372, 0x10000, "MAKER");
  image[0xF03E] = 0x55;  // the marker of a valid configuration
  image[0xF03F] = 0xAA;
  auto flash = std::make_unique<CSimSpiFlash>(&bench.clock);
  // The camera starts with the same image under another serial number, so finding OLD0001 or
  // SN0042 later tells which content is on it.
  const std::vector<uint8_t> old = WithSerial(image, kFlash7372, "OLD0001");
  flash->Poke(0, old);
  CSimController& camera = bench.AddCamera("VTX7372", std::move(flash), 1);
  ASSERT_EQ(camera.CodeMode(), SimCodeMode::kCache);

  auto station = MakeStation(bench, WriteImage(image));
  CDevFlow* lister = station->Handler();
  EXPECT_EQ(lister->DEV_GetDevcieListForQuillmark(), 1);
  EXPECT_EQ(bench.status.Of(kMsgDetect), std::vector<uint64_t>{kCheckDeviceInfoSucceed});
  EXPECT_EQ(lister->Record().device.manufacturer, "OLD0001");
  EXPECT_EQ(lister->Record().info.state, "VX Camera Connected");
  EXPECT_EQ(lister->Record().info.vendorCode, "Vendor Code");
  EXPECT_EQ(lister->Record().info.memoryPart, "SPI_SF_MX25L512");
  EXPECT_EQ(lister->Record().info.boardProduct, "SIM-BOARD");
  EXPECT_EQ(lister->Record().device.imageIdentityText, "VID_2E1A&PID_6366&REV_0100");
  EXPECT_EQ(lister->Device(), 0u);

  Start(*station);
  ASSERT_TRUE(station->RunDownload());

  const std::vector<uint8_t> expected = WithSerial(image, kFlash7372, "SN0042");
  std::vector<uint8_t> stored(image.size());
  camera.Storage().Peek(0, stored);
  // The three-iterator form compares stored.size() bytes, so expected must be at least that long.
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), expected.begin()));
  EXPECT_EQ(stored[0xEFFE], 0x55);
  EXPECT_EQ(stored[0xEFFF], 0xAA);
  EXPECT_EQ(camera.CodeMode(), SimCodeMode::kCache);
  // The serial number is advanced once, together with the pass; a failed burn must not use one up.
  EXPECT_EQ(bench.status.Of(kMsgAdvanceSerial).size(), 1u);
  EXPECT_EQ(bench.status.Of(kMsgFail), std::vector<uint64_t>{});
  EXPECT_EQ(bench.status.Of(kMsgPass), std::vector<uint64_t>{kFirmwareUpdateSucceed});
  EXPECT_EQ(bench.status.Of(kMsgProgress).back(), 100u);
  const std::vector<uint64_t> captions = bench.status.Of(kMsgStatusText);
  ASSERT_FALSE(captions.empty());
  EXPECT_EQ(captions.front(), kWaitDeviceToReset);
  EXPECT_EQ(captions.back(), kResetToNewCode);
  const CStationImageRecord& record = station->Handler()->Record();
  EXPECT_EQ(record.device.manufacturer, "SN0042");
  EXPECT_EQ(record.info.vendorCode, "Vendor Code");
  // This goes with the marker bytes 0x55, 0xAA planted at 0xF03E above.
  EXPECT_EQ(record.info.configValid, 1);
  EXPECT_EQ(GetErrorCode(), 0);
}

TEST_F(DownloadBurnTest, AnImageForAnotherControllerIsRefusedBeforeTheBurn) {
  CSimCameraBench bench;
  bench.AddCamera("VTX7372", std::make_unique<CSimSpiFlash>(&bench.clock), 1);
  // A 1024-byte 7357 image meets a 7372 camera. Listing still counts the camera; the mismatch
  // shows in SelectCamera, which returns 0, and then as a code from PrepareBurn, before any burn
  // starts.
  auto station = MakeStation(bench, WriteImage(SampleImage(kEeprom7357, 1024, "MAKER")));
  CDevFlow& lister = *station->Handler();
  EXPECT_EQ(lister.DEV_GetDevcieListForQuillmark(), 1);
  EXPECT_EQ(station->CameraList().Count(), 1);
  ASSERT_EQ(lister.Dev_OpenDeviceForMultiCamera(), 1);
  EXPECT_EQ(lister.SelectCamera(), 0);
  lister.DEV_CloseDevice();

  EXPECT_EQ(station->PrepareBurn(lister.Record().image.imagePath),
            uint32_t{kFirmwareIsNotForTheDevice});
}

struct StorageCase {
  const char* what;
  // This is a factory and not a ready storage, because the storage needs the clock of the bench
  // that each case builds afresh.
  std::function<std::unique_ptr<ISimCodeStorage>(CVirtualClock&)> storage;
  uint8_t storageKind;  // byte 0 of the image's configuration area
  int32_t memoryType;
  const char* handler;
  uint32_t doneCode;
  bool serialInserted;  // and 1053 posted
};

// The rows differ in whether the serial number is inserted: the 16-bit EEPROM gets SN0042, while
// the 8-bit EEPROM and the MTP take the image unchanged and keep MAKER.
const StorageCase kStorageCases[] = {
    {"16-bit EEPROM", [](CVirtualClock& clock) { return std::make_unique<CSimEeprom>(&clock); },
     0x12, 3, "CEepromInfo16_USB", kDownloadEEPROMCodeSucceed, true},
    {"8-bit EEPROM",
     [](CVirtualClock& clock) {
       // One address byte covers 256 bytes, so the 1024-byte image spans four such ranges and the
       // download has to cross their borders.
       CSimEepromConfig config;
       config.size = 2048;
       config.addressBytes = 1;
       config.pageSize = 16;
       return std::make_unique<CSimEeprom>(&clock, config);
     },
     0x11, 2, "CEepromInfo8_USB", kDownloadEEPROMCodeSucceed, false},
    {"MTP", [](CVirtualClock& clock) { return std::make_unique<CSimMtp>(&clock); }, 0x40, 4,
     "CMTPInfo_USB", kDownloadMTPCodeSucceed, false},
};

TEST_F(DownloadBurnTest, EepromAndMtpCamerasTakeTheImage) {
  for (const StorageCase& c : kStorageCases) {
    SCOPED_TRACE(c.what);
    CSimCameraBench bench;
    // Storage kind, model and ids are set to suit the simulated camera, since PrepareBurn refuses
    // an image meant for another one.
    const std::vector<uint8_t> image = CImageBuilder(kEeprom7357, kEeprom7357.chipInfo)
                                           .StorageKind(c.storageKind)
                                           .HwVersion(ModelCodeOfChip(3), 0x0001)
                                           .VidPid(0x2E1A, 0x6366, 0x0100)
                                           .String(1, "MAKER")
                                           .ImageSize(1024)
                                           .Build();
    std::vector<uint8_t> old = WithSerial(image, kEeprom7357, "OLD0001");
    auto storage = c.storage(bench.clock);
    storage->Poke(0, old);
    CSimController& camera = bench.AddCamera("VTX7357", std::move(storage), 2);

    auto station = MakeStation(bench, WriteImage(image));
    EXPECT_EQ(station->Handler()->DEV_GetDevcieListForQuillmark(), 1);
    EXPECT_EQ(station->MemoryTypeCode(), c.memoryType);
    Start(*station);
    EXPECT_STREQ(station->Handler()->ClassName(), c.handler);
    ASSERT_TRUE(station->RunDownload());

    const std::vector<uint8_t> expected =
        c.serialInserted ? WithSerial(image, kEeprom7357, "SN0042") : image;
    std::vector<uint8_t> stored(image.size());
    camera.Storage().Peek(0, stored);
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(stored[1], 0xA5);
    EXPECT_EQ(camera.CodeMode(), SimCodeMode::kCache);
    EXPECT_EQ(bench.status.Of(kMsgAdvanceSerial).size(), c.serialInserted ? 1u : 0u);
    EXPECT_EQ(bench.status.Of(kMsgFail), std::vector<uint64_t>{});
    EXPECT_EQ(bench.status.Of(kMsgPass), std::vector<uint64_t>{c.doneCode});
    EXPECT_EQ(station->Handler()->Record().device.manufacturer,
              c.serialInserted ? "SN0042" : "MAKER");
  }
}

TEST_F(DownloadBurnTest, An8BitEepromDownloadWithoutWritingOnlyErases) {
  CSimCameraBench bench;
  const std::vector<uint8_t> image = CImageBuilder(kEeprom7357, kEeprom7357.chipInfo)
                                         .StorageKind(0x11)
                                         .String(1, "MAKER")
                                         .ImageSize(256)
                                         .Build();
  CSimEepromConfig config;
  config.size = 2048;
  config.addressBytes = 1;
  config.pageSize = 16;
  auto eeprom = std::make_unique<CSimEeprom>(&bench.clock, config);
  // The fill 0x11 differs from 0xFF, so erased bytes can be told from bytes that were left alone.
  const std::vector<uint8_t> old(256, 0x11);
  eeprom->Poke(0, old);
  CSimController& camera = bench.AddCamera("VTX7357", std::move(eeprom), 1);

  auto station = MakeStation(bench, WriteImage(image));
  ASSERT_EQ(station->Handler()->DEV_GetDevcieListForQuillmark(), 1);
  Start(*station);
  CDevFlow& handler = *station->Handler();
  handler.BuildResetSettings();
  // Clearing bit 0x10 turns off the writing. It is done after Start and BuildResetSettings, so
  // that neither can set the bit again before Download runs.
  station->SetOptionWord(station->OptionWord() & ~0x10u);
  ASSERT_EQ(handler.Dev_OpenDeviceForMultiCamera(), 1);
  EXPECT_EQ(handler.Download(), 1);

  std::vector<uint8_t> stored(256);
  camera.Storage().Peek(0, stored);
  // The erase covers the first 64 bytes, four pages of 16; the remaining 192 keep the old 0x11.
  // The image does not arrive, yet the download still posts its success code.
  EXPECT_TRUE(
      std::all_of(stored.begin(), stored.begin() + 64, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(std::all_of(stored.begin() + 64, stored.end(), [](uint8_t b) { return b == 0x11; }));
  EXPECT_EQ(bench.status.Of(kMsgPass), std::vector<uint64_t>{kDownloadEEPROMCodeSucceed});
}

}  // namespace
