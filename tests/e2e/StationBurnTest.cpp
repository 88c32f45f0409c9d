// Whole burns of one simulated camera per built-in controller, through the headless burn:
// the station from config.ini, the worker, the memory handler and the camera layer, on the
// virtual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "E2eStation.h"
#include "platform/Clock.h"
#include "sim/station/SimStation.h"

namespace {

struct CCameraState {
  std::vector<uint8_t> stored;
  bool tagValid = false;
  SimCodeMode mode = SimCodeMode::kRom;
  std::string manufacturer;
  uint64_t stationMs = 0;
};

CBurnRequest Inspecting(CCameraState& state, size_t size) {
  CBurnRequest request;
  request.beforeBurn = [&state](CSimStation& sim) { state.stationMs = sim.Clock().NowMs(); };
  request.afterBurn = [&state, size](CSimStation& sim) {
    CSimController& camera = sim.Camera(0);
    state.stored = Stored(camera, size);
    state.tagValid = camera.StoredCodeIsValid();
    state.mode = camera.CodeMode();
    state.manufacturer = camera.PresentedIdentity().manufacturer;
    state.stationMs = sim.Clock().NowMs() - state.stationMs;
  };
  return request;
}

// Every built-in controller on the USB bus whose code lives in SPI flash or a 16-bit-address
// EEPROM takes the image with the serial number inserted and comes back on it.
TEST(StationBurnTest, FlashAndSixteenBitEepromCamerasTakeTheImageWithTheSerial) {
  int burned = 0;
  for (int row = 0; const std::optional<CIcTypeInfo> info = BuiltinIcTypeInfo(row); ++row) {
    if (info->busType != "USB" || (info->memoryType != "FLASH" && info->memoryType != "EEPROM16"))
      continue;
    SCOPED_TRACE(info->icName);
    std::string error;
    const std::vector<uint8_t> image = MakeSampleImage(info->icName, error);
    ASSERT_FALSE(image.empty()) << error;
    std::vector<uint8_t> expected = image;
    ASSERT_TRUE(InsertSerialNumber(expected, "LC-00041", LayoutOf(*info), CSnSettings{}));

    CE2eStation station;
    station.Prepare(info->icName, image);
    CCameraState camera;
    const CBurnResult result = station.Burn(Inspecting(camera, image.size()));
    EXPECT_TRUE(result.pass) << station.output;
    EXPECT_EQ(result.statusText, "Firmware update finished");
    EXPECT_TRUE(camera.stored == expected) << "the storage holds the image with the serial";
    EXPECT_TRUE(camera.tagValid);
    EXPECT_EQ(camera.mode, SimCodeMode::kCache);
    EXPECT_EQ(camera.manufacturer, "LC-00041");
    EXPECT_EQ(result.currentSerialNumber, "LC-00041");
    EXPECT_EQ(result.serialState, SerialState::kPassed);
    EXPECT_EQ(station.Read("serial number.txt"), "LC-*****\r\nLC-00042\r\n");
    ++burned;
  }
  EXPECT_GT(burned, 0);
}

// 8-bit-address EEPROM and MTP cameras get the image as loaded; no number is used up.
TEST(StationBurnTest, EightBitEepromAndMtpCamerasTakeTheImageAsLoaded) {
  struct Case {
    const char* storage;
    uint32_t doneCode;
  };
  const Case cases[] = {{"eeprom8", kDownloadEEPROMCodeSucceed}, {"mtp", kDownloadMTPCodeSucceed}};
  for (const char* controller : {"VTX7357", "VTX7364"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(controller) + ":" + c.storage);
      std::string error;
      const std::vector<uint8_t> image = MakeSampleImage(controller, error, c.storage);
      ASSERT_FALSE(image.empty()) << error;
      CE2eStation station;
      station.Prepare(std::string(controller) + ":" + c.storage, image);
      CCameraState camera;
      const CBurnResult result = station.Burn(Inspecting(camera, image.size()));
      EXPECT_TRUE(result.pass) << station.output;
      EXPECT_EQ(result.code, c.doneCode);
      EXPECT_TRUE(camera.stored == image) << "the storage holds the image as loaded";
      EXPECT_TRUE(camera.tagValid);
      EXPECT_EQ(camera.mode, SimCodeMode::kCache);
      EXPECT_EQ(camera.manufacturer, "Lumicarve");
      EXPECT_EQ(result.serialState, SerialState::kNone);
      EXPECT_EQ(station.Read("serial number.txt"), "LC-*****\r\nLC-00041\r\n");
    }
  }
}

// The storage survives the run in the station's camera file: a second burn finds the first
// serial in the camera. It is a re-burn: refused, or with --keep-serial burned again with the
// unit's own serial.
TEST(StationBurnTest, ASecondRunFindsTheCameraAsTheFirstLeftIt) {
  std::string error;
  const std::vector<uint8_t> image = MakeSampleImage("VTX7372", error);
  CE2eStation station;
  station.Prepare("VTX7368/7372", image);
  ASSERT_TRUE(station.Burn().pass) << station.output;
  const CBurnResult refused = station.Burn();
  EXPECT_FALSE(refused.pass);
  EXPECT_NE(station.output.find("Camera VID_2E1A&PID_6366&REV_0100, current SN LC-00041"),
            std::string::npos)
      << station.output;
  EXPECT_NE(station.output.find("this is a re-burn"), std::string::npos) << station.output;
  EXPECT_EQ(station.output.find("Begin to Download"), std::string::npos) << station.output;

  CBurnRequest keep;
  keep.keepSerial = true;
  const CBurnResult second = station.Burn(keep);
  EXPECT_TRUE(second.pass) << station.output;
  EXPECT_EQ(second.currentSerialNumber, "LC-00041");
  EXPECT_EQ(station.Read("serial number.txt"), "LC-*****\r\nLC-00042\r\n");
}

// Without --image the first "*.vxf" in name order is taken, the extension in any case; an
// image named on the command line wins.
TEST(StationBurnTest, TheImageIsTheFirstOfTheStationUnlessOneIsNamed) {
  std::string error;
  const std::vector<uint8_t> right = MakeSampleImage("VTX7372", error);
  const std::vector<uint8_t> wrong = MakeSampleImage("VTX7357", error);
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, const std::vector<uint8_t>*>> files;
    std::string named;
    bool pass;
  };
  const Case cases[] = {
      {"first by name, upper-case extension",
       {{"b.vxf", &wrong}, {"A.VXF", &right}, {"0.bin", &wrong}},
       "",
       true},
      {"a named image outside the station", {{"a.vxf", &right}}, "other/wrong.vxf", false},
      {"a named image", {{"a.vxf", &wrong}}, "other/right.vxf", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CE2eStation station;
    station.Prepare("VTX7372", right);
    std::filesystem::remove(station.Path("fw.vxf"));
    for (const auto& [name, bytes] : c.files) station.Write(name, *bytes);
    station.Write("other/right.vxf", right);
    station.Write("other/wrong.vxf", wrong);
    CBurnRequest request;
    if (!c.named.empty()) request.imagePath = station.Path(c.named);
    const CBurnResult result = station.Burn(request);
    EXPECT_EQ(result.pass, c.pass) << station.output;
    if (!c.pass) {
      EXPECT_EQ(result.code, uint32_t{kFirmwareIsNotForTheDevice});
    }
  }
}

// What stops a burn before it begins, with the text the dialog would show; the serial file
// stays as it was.
TEST(StationBurnTest, ABurnThatCannotStartSaysWhy) {
  std::string error;
  const std::vector<uint8_t> image = MakeSampleImage("VTX7372", error);
  struct Case {
    const char* what;
    std::string config;  // empty: the prepared one
    bool removeImage;
    std::string serialFile;  // empty: the prepared one; "-": none
    std::string text;
  };
  const Case cases[] = {
      {"a station that cannot be set up", "[Lumicarve Simulator]\r\nCameras=VTX9999\r\n", false, "",
       "Unknown simulated controller \"VTX9999\""},
      {"no image", "", true, "", "Cannot find any veltrix FW file"},
      {"no serial-number file", "", false, "-",
       "Cannot Load serial number.txt: {dir}/serial number.txt: No such file or directory"},
      {"no serial number", "", false, "LC-*****\r\n",
       "Cannot find serial number in {dir}/serial number.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CE2eStation station;
    station.Prepare("VTX7372", image);
    if (!c.config.empty()) station.Write("config.ini", c.config);
    if (c.removeImage) std::filesystem::remove(station.Path("fw.vxf"));
    if (c.serialFile == "-") {
      std::filesystem::remove(station.Path("serial number.txt"));
    } else if (!c.serialFile.empty()) {
      station.Write("serial number.txt", c.serialFile);
    }
    const std::string serialBefore = station.Read("serial number.txt");
    const CBurnResult result = station.Burn();
    EXPECT_FALSE(result.pass);
    std::string text = c.text;
    if (size_t at = text.find("{dir}"); at != std::string::npos) text.replace(at, 5, station.Dir());
    EXPECT_EQ(result.statusText, text) << station.output;
    EXPECT_EQ(station.Read("serial number.txt"), serialBefore);
  }
}

// A whole 64 KB flash burn takes its station time (erase, programming, the camera's return
// after its restart) on the virtual clock, which never waits.
TEST(StationBurnTest, AFlashBurnRunsOnVirtualTime) {
  std::string error;
  const std::vector<uint8_t> image = MakeSampleImage("VTX7372", error);
  ASSERT_EQ(image.size(), 0x10000u);
  CE2eStation station;
  station.Prepare("VTX7372", image);
  CCameraState camera;
  EXPECT_TRUE(station.Burn(Inspecting(camera, image.size())).pass) << station.output;
  EXPECT_GT(camera.stationMs, 800u) << "the camera's return after its restart alone";
}

}  // namespace
