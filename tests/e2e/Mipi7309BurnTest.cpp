#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/Config.h"
#include "base/StationValues.h"
#include "base/StatusCodes.h"
#include "device/DevFlow.h"
#include "device/Station.h"
#include "image/ImageBuilder.h"
#include "image/SerialInsertion.h"
#include "sim/bridge/SimMipiBridge.h"
#include "sim/controller/SimSpiFlash.h"
#include "tests/device/SimCameraBench.h"
#include "tests/e2e/Mipi7309Station.h"
#include "transport/CamDev.h"
#include "transport/ExtUnit.h"

namespace {

// Three whole flash blocks and one of two sections: the image's last section goes out on
// the second mailbox while the first still holds the one before it.
constexpr size_t kImageSize = 3 * 4096 + 512;

// A station with one 7309 camera that records the step of the test each power-control
// command went out in.
class C7309Station : public C7309TestStation {
 public:
  explicit C7309Station(const char* modeText) : C7309TestStation(modeText, kImageSize) {
    controller->SetTransferObserver([this](const CSimTransfer& t, const TransferResult&) {
      if (t.isCommandBlock && t.command.cls == 0x00 && t.command.opcode == 0xB3)
        powerCommands.push_back(phase);
    });
  }

  // What the dialog does from the camera list to Start: list, find the camera again as
  // "MIPI Camera", prepare the burn of the image found for it, and burn.
  void Burn() {
    Select();
    phase = "burn";
    ASSERT_TRUE(station->RunDownload());
    phase = "close";
    station->Handler()->DEV_CloseDevice();
  }

  void Select() {
    CDevFlow* lister = station->Handler();
    ASSERT_EQ(lister->DEV_GetDevcieListForQuillmark(), 1);
    station->CameraList().SetEntryText("MIPI Camera");
    ASSERT_EQ(station->Handler()->DEV_GetDeviceListAfterReset(), 1);
    versionAtSelection = station->Handler()->Record().info.firmwareVersion;
    ASSERT_EQ(station->MemoryTypeCode() & 0xFF, 5);
    ASSERT_EQ(station->Handler()->FoundImagePath(), ImagePath());
    // The image is checked against the 7309's catalogue entry, not the bridge's own one.
    ASSERT_EQ(station->PrepareBurn(station->Handler()->FoundImagePath()), 0u);
    ASSERT_EQ(station->MemoryTypeCode() & 0xFF, 5);
    ASSERT_STREQ(station->Handler()->ClassName(), "C7309FlashInfo_USB");
    ASSERT_EQ(station->Handler()->Record().image.image, image);
  }

  // The step of the test each power-control command was sent in.
  std::string phase = "listing";
  std::vector<std::string> powerCommands;
  std::string versionAtSelection;
};

TEST(Mipi7309BurnTest, TheSevenThreeZeroNineTakesTheImageAndRunsIt) {
  C7309Station s("MIPI IO");
  s.Burn();
  EXPECT_EQ(s.bench.status.Of(kMsgFail), std::vector<uint64_t>{});
  EXPECT_EQ(s.bench.status.Of(kMsgPass), std::vector<uint64_t>{kFirmwareUpdateSucceed});
  EXPECT_EQ(s.bench.status.Of(kMsgProgress).back(), 100u);
  EXPECT_EQ(s.Flash(), s.image);
  EXPECT_TRUE(s.bridge.StoredCodeIsValid());
  EXPECT_EQ(s.bridge.Mode(), CSimMipiBridge::kModeNewCode);
  // The sections went out over both mailboxes, never into a busy one.
  bool second = false;
  for (const CSimBridgeCommand& c : s.bridge.Commands()) second |= c.mailbox == 2;
  EXPECT_TRUE(second);
  EXPECT_EQ(s.bridge.Overruns(), 0u);
  EXPECT_TRUE(s.messages.empty());
  // The 7309's own version from its status blocks, read through the bridge when selected.
  EXPECT_EQ(s.versionAtSelection, "0x09-3637-0102");

  // Power control: switched on (mode 3) when the camera's texts are built, as it is listed
  // and as it is found again, when it is opened for the burn and when its texts are
  // refreshed after it; switched off (mode 2) once the station closes it.
  const std::vector<std::string> expected = {"listing", "listing", "burn", "burn", "close"};
  EXPECT_EQ(s.powerCommands, expected);
}

// The station's listing: with "MIPI Camera" set the bridge camera is listed and taken as the
// 7309, else it is listed by its VID/PID/REV text as the controller it is.
TEST(Mipi7309BurnTest, TheListingTakesABridgeCameraAsTheSevenThreeZeroNineOnlyWhenSoConfigured) {
  for (const bool mipiCamera : {true, false}) {
    SCOPED_TRACE(mipiCamera ? "MIPI Camera 1" : "MIPI Camera 0");
    C7309Station s("MIPI IO");
    ConfigIni().WriteInt("Lumicarve Config", "MIPI Camera", mipiCamera ? 1 : 0, true);
    ASSERT_EQ(s.station->Handler()->DEV_GetDevcieListForQuillmark(), 1);
    const std::vector<std::string> texts = s.station->CameraList().Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0] == "MIPI Camera", mipiCamera) << texts[0];
    EXPECT_EQ((s.station->MemoryTypeCode() & 0xFF) == 5, mipiCamera);
  }
}

TEST(Mipi7309BurnTest, ABridgeInItsSecondModeIsBurnedWithoutPowerControl) {
  C7309Station s("MIPISIM");
  s.Burn();
  EXPECT_EQ(s.bench.status.Of(kMsgPass), std::vector<uint64_t>{kFirmwareUpdateSucceed});
  EXPECT_EQ(s.Flash(), s.image);
  EXPECT_EQ(s.versionAtSelection, "0x00-0000-0000");  // its status is not asked for
  EXPECT_EQ(s.powerCommands, std::vector<std::string>{});
}

TEST(Mipi7309BurnTest, AFailedLastWriteOnTheSecondMailboxFailsTheBurn) {
  C7309Station s("MIPI IO");
  const uint32_t last = kImageSize - 256;
  s.bridge.FailCommands(
      [last](const CSimBridgeCommand& c) { return c.Opcode() == 0xC2 && c.SpiAddress() == last; });
  s.Burn();
  EXPECT_EQ(s.bench.status.Of(kMsgFail), std::vector<uint64_t>{kUpdateFlashFail});
  EXPECT_EQ(s.bench.status.Of(kMsgPass), std::vector<uint64_t>{});
  EXPECT_EQ(s.bench.status.Of(kMsgAdvanceSerial).size(), 0u);
  EXPECT_FALSE(s.bridge.StoredCodeIsValid());
  for (const CSimBridgeCommand& c : s.bridge.Commands()) {
    if (c.Opcode() == 0xC2 && c.SpiAddress() == last) {
      EXPECT_EQ(c.mailbox, 2);
      break;
    }
  }
}

TEST(Mipi7309BurnTest, ABridgeWithoutASevenThreeZeroNineReportsItsFailure) {
  C7309Station s("MIPI IO");
  s.bridge.HoldMode(0x00);
  s.Burn();
  EXPECT_EQ(s.bench.status.Of(kMsgFail), std::vector<uint64_t>{kCantEnterRomCode});
  EXPECT_EQ(s.bench.status.Of(kMsgPass), std::vector<uint64_t>{});
}

TEST(Mipi7309BurnTest, ASevenThreeZeroNineThatDoesNotStartItsNewCodeFailsTheBurn) {
  C7309Station s("MIPI IO");
  // The restart on the new code leaves it in its update code.
  s.bridge.HoldMode(0xA1);
  s.Burn();
  EXPECT_EQ(s.bench.status.Of(kMsgFail), std::vector<uint64_t>{kCantEnterCacheCode});
  EXPECT_EQ(s.Flash(), s.image);
}

TEST(Mipi7309BurnTest, TheRomEntryFollowsTheModeTheBridgeReports) {
  struct Case {
    const char* name;
    uint8_t mode;        // the 7309's mode before the entry
    bool failReset;      // the bridge refuses the reset command
    bool stayInNewCode;  // the mode register keeps showing the new code
    int result;
    uint64_t failure;  // 0: none posted
    size_t resets;     // reset commands sent
  } cases[] = {
      {"already in its update code", CSimMipiBridge::kModeUpdateCode, false, false, 1, 0, 0},
      {"running its own code", CSimMipiBridge::kModeNewCode, false, false, 1, 0, 1},
      {"the reset is refused", CSimMipiBridge::kModeNewCode, true, false, 0, kResetDeviceFail, 1},
      {"it never reaches its update code", CSimMipiBridge::kModeNewCode, false, true, 0,
       kResetDeviceFail, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    C7309Station s("MIPI IO");
    s.Select();
    s.bridge.SetMode(c.mode);
    if (c.failReset) {
      s.bridge.FailCommands(
          [](const CSimBridgeCommand& cmd) { return cmd.Class() == 0x05 && cmd.Opcode() == 0x07; });
    }
    if (c.stayInNewCode) s.bridge.HoldMode(0xA2);
    CDevFlow& handler = *s.station->Handler();
    ASSERT_EQ(handler.Dev_OpenDeviceForMultiCamera(), 1);
    s.bench.status.posts.clear();
    EXPECT_EQ(handler.MP_Open7309RomDevice(), c.result);
    const std::vector<uint64_t> failures = s.bench.status.Of(kMsgFail);
    EXPECT_EQ(failures, c.failure ? std::vector<uint64_t>{c.failure} : std::vector<uint64_t>{});
    EXPECT_EQ(s.bench.status.Of(kMsgStatusText), std::vector<uint64_t>{kWaitDeviceToReset});
    size_t resets = 0;
    for (const CSimBridgeCommand& cmd : s.bridge.Commands())
      resets += cmd.Class() == 0x05 && cmd.Opcode() == 0x07;
    EXPECT_EQ(resets, c.resets);
    handler.DEV_CloseDevice();
  }
}

}  // namespace
