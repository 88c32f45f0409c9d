/*
 * Runs MP_ResetToRomCode against a simulated camera and checks which restart request reaches it,
 * with which parameter, and what becomes of the noReset flag. Each row builds its own bench,
 * camera and station, then loads the configuration, opens the camera, sets memory type and
 * catalogue, builds the settings and switches, in that order where the steps depend on each other.
 * The requests are recorded at the camera, so the checks rest on what was sent and not on the
 * handler's own account.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SimCameraBench.h"
#include "base/Config.h"
#include "base/StationValues.h"
#include "device/DevFlow.h"
#include "device/ICTypeIni.h"
#include "device/Station.h"
#include "sim/controller/SimEeprom.h"
#include "sim/controller/SimSpiFlash.h"

namespace {

// A member of the 7364 family that the catalogue does not name: only its identification
// bytes 0x13, 0xB0 tell it.
const CSimControllerFamily kFamilyB013{"VTXB013", 0x13, 0xB0, 19, SimStorageKind::kEeprom16,
                                       false,     0,    0};

struct ModeCase {
  const char* what;
  const char* family;  // null: kFamilyB013
  bool eeprom;
  bool vendorCodeRunning;
  const char* config;  // section "Lumicarve Config"
  bool buildSettings;  // false: the reset mode is still 0
  int32_t memoryType;
  bool catalogue7364;  // the current IC INI is the VTX7364's
  int resetOpcode;     // 0: no restart; 7 into the update code; 9 from the boot code
  // Compared only when the restart opcode is 7.
  uint16_t resetValue;
  int32_t noReset;
};

// With vendor code and a normal reset the parameter is the memory type itself, so 3 is sent as 3.
// Normal Reset=0 turns that into 2, and Lib Type=1 into 1 for memory 0 or 0 for memory 4. The 6 of
// the VTX7364 is the reset mode that the settings hold when Normal Reset is not given.
const ModeCase kModeCases[] = {
    {"vendor code, normal reset: the memory type", "VTX7372", false, true, "", true, 0, false, 7, 0,
     0},
    {"memory type of an EEPROM", "VTX7372", false, true, "", true, 3, false, 7, 3, 0},
    {"reset other than normal: parameter 2", "VTX7372", false, true, "Normal Reset=0\n", true, 3,
     false, 7, 2, 0},
    {"the 7348's parameter 2", "VTX7348", false, true, "", true, 0, false, 7, 2, 0},
    {"camera stack, flash: parameter 1", "VTX7372", false, true, "Lib Type=1\n", true, 0, false, 7,
     1, 0},
    {"camera stack, other memory: parameter 0", "VTX7372", false, true, "Lib Type=1\n", true, 4,
     false, 7, 0, 0},
    {"already in ROM: not switched", "VTX7372", false, false, "", true, 0, false, 0, 0, 1},
    {"already in ROM, key 0x3000: switched all the same", "VTX7357", true, false, "", true, 3,
     false, 7, 3, 0},
    {"VTX7364 before the settings were built: never switched", "VTX7364", true, true, "", false, 3,
     true, 0, 0, 1},
    {"VTX7364 by its Ic Name: the reset mode", "VTX7364", true, false, "", true, 3, true, 7, 6, 0},
    {"0x13 0xB0: restarted from the boot code", nullptr, true, true, "", true, 3, false, 9, 0, 0},
};

TEST(ModeSwitchTest, TheRomEntryDependsOnTheControllerItsModeAndTheSettings) {
  for (const ModeCase& c : kModeCases) {
    SCOPED_TRACE(c.what);
    // These values and the configuration are global, so each row sets them again and does not
    // depend on the row before it.
    SetIcIniType(0);
    SetEditionValue(2);
    ConfigIni().Clear();
    ConfigIni().LoadFromText(std::string("[Lumicarve Config]\n") + c.config + "Unrelated=0\n");

    CSimCameraBench bench;
    std::unique_ptr<ISimCodeStorage> storage;
    if (c.eeprom)
      storage = std::make_unique<CSimEeprom>(&bench.clock);
    else
      storage = std::make_unique<CSimSpiFlash>(&bench.clock);
    const CSimControllerFamily* family =
        c.family ? FindSimControllerFamily(c.family) : &kFamilyB013;
    ASSERT_NE(family, nullptr);
    CSimController& camera = bench.AddCamera(family, std::move(storage), 1);
    camera.SetCodeMode(c.vendorCodeRunning ? SimCodeMode::kCache : SimCodeMode::kRom);
    std::mutex mutex;
    // The camera answers second-generation vendor requests: a reset is request 0x20 (into
    // the update code, wValue the parameter) or 0x22 (from the boot code).
    struct Reset {
      int opcode;
      uint16_t value;
    };
    std::vector<Reset> resets;
    // Request type 0x40 is a vendor request from the host to the device. Other traffic is passed
    // over, so the vector holds restarts alone.
    camera.SetTransferObserver([&](const CSimTransfer& t, const TransferResult&) {
      if (t.bmRequestType != 0x40 || (t.bRequest != 0x20 && t.bRequest != 0x22)) return;
      std::lock_guard lock(mutex);
      resets.push_back({t.bRequest == 0x20 ? 7 : 9, t.wValue});
    });

    // Declared after the bench and therefore destroyed before it, as the attached session uses the
    // bench's bus and lock.
    CStation station;
    // The session needs the simulated bus before the station and its handler look for a camera.
    bench.Attach(station.Cam());
    station.InitStation();
    CDevFlow& handler = *station.Handler();
    ASSERT_EQ(handler.DEV_GetDevcieListForQuillmark(), 1);
    ASSERT_EQ(handler.Dev_OpenDeviceForMultiCamera(), 1);
    station.SetMemoryTypeCode(c.memoryType);
    if (c.catalogue7364) {
      ASSERT_EQ(station.Catalogue()->SelectAndMatch(14, 0x10, 0x80), 1);
    } else {
      // The controller's ChipInfo as identified, which the settings read.
      station.SearchCatalogue(handler.Record().device.reg1, handler.Record().device.reg2, {});
    }
    if (c.buildSettings) handler.BuildResetSettings();
    // Starts at 1 so that a 0 afterwards shows that the switch cleared it; rows without a restart
    // expect the 1 to remain.
    handler.Record().device.noReset = 1;

    // The result is 1 even where no restart is sent, so only the recorded requests tell the cases
    // apart.
    EXPECT_EQ(handler.MP_ResetToRomCode(), 1);
    if (c.resetOpcode == 0) {
      EXPECT_TRUE(resets.empty());
    } else {
      ASSERT_EQ(resets.size(), 1u);
      EXPECT_EQ(resets[0].opcode, c.resetOpcode);
      if (c.resetOpcode == 7) {
        EXPECT_EQ(resets[0].value, c.resetValue);
        EXPECT_EQ(camera.CodeMode(), SimCodeMode::kRom);
      }
      EXPECT_NE(handler.Device(), 0u);  // the camera found again
    }
    EXPECT_EQ(handler.Record().device.noReset, c.noReset);
    // The observer refers to the mutex and the vector of this row, which are destroyed before the
    // bench and its camera. It has to be removed while they still exist.
    camera.SetTransferObserver({});
    handler.DEV_CloseDevice();
  }
  ConfigIni().Clear();
}

}  // namespace
