// Faults injected into a simulated flash camera while the headless burn runs through the
// whole station: each ends the burn with its step's code, leaves no tag over data that did
// not verify, and uses up a serial number only when the unit was left tagged with it.
#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "E2eStation.h"
#include "app/ThreadFlag.h"
#include "sim/controller/SimEeprom.h"
#include "sim/controller/SimSpiFlash.h"
#include "sim/station/SimStation.h"

namespace {

constexpr uint8_t kRequestEraseChip = 0x32;
constexpr uint8_t kRequestEraseSector = 0x33;
constexpr uint8_t kRequestWriteFlash = 0x2F;
constexpr uint8_t kRequestRestart = 0x22;

CSimFault Fault(std::function<bool(const CSimTransfer&)> match, uint32_t count, uint32_t skip = 0,
                bool unplug = false) {
  CSimFault fault;
  fault.match = std::move(match);
  fault.count = count;
  fault.skip = skip;
  fault.unplug = unplug;
  return fault;
}

// A flash write of `length` bytes at `address`.
std::function<bool(const CSimTransfer&)> WriteAt(uint16_t address, uint16_t length) {
  return [=](const CSimTransfer& t) {
    return t.IsVendorRequest() && t.bRequest == kRequestWriteFlash && t.wIndex == address &&
           t.length == length;
  };
}

// A flash data block: any write but the tag's two bytes (the old tag's, which go first, and the
// new one's, which go last).
bool FlashDataWrite(const CSimTransfer& t) {
  return t.IsVendorRequest() && t.bRequest == kRequestWriteFlash && t.length > 2;
}

// An EEPROM block write by command at `address`.
std::function<bool(const CSimTransfer&)> EepromWriteAt(uint32_t address) {
  return [=](const CSimTransfer& t) {
    return t.isCommandBlock && t.command.cls == kClassStorage &&
           t.command.opcode == kOpEep16Write && t.command.address == address;
  };
}

// Which code the stored tag marks valid after the burn.
enum class Tagged { kNone, kOld, kNew };

struct CFaultBench {
  CSimController* camera;
  CSimSpiFlash* flash;  // the camera's storage: one of these two
  CSimEeprom* eeprom;
  uint32_t tagAddress;
  size_t clearBit;  // an image byte with bit 0 clear
};

struct FaultCase {
  const char* what;
  std::function<void(CFaultBench&)> arm;
  uint32_t code;
  Tagged tagged;
  std::string serial = "LC-00041";
};

// One camera of the controller, holding the code of an earlier burn, for each fault in turn.
void BurnWithFaults(const char* controller, std::span<const FaultCase> cases) {
  std::string error;
  const std::vector<uint8_t> image = MakeSampleImage(controller, error);
  ASSERT_FALSE(image.empty()) << error;
  const CIcTypeInfo info = *BuiltinIcTypeInfo(*FindBuiltinIcType(controller));
  const CImageLayout layout = LayoutOf(info);
  std::vector<uint8_t> old = image;
  ASSERT_TRUE(InsertSerialNumber(old, "LC-00007", layout, CSnSettings{}));
  std::vector<uint8_t> burned = image;
  ASSERT_TRUE(InsertSerialNumber(burned, "LC-00041", layout, CSnSettings{}));
  // Past the area's header and its tag, in the area that the new serial number makes a flash
  // burn rewrite.
  size_t clearBit = layout.configAddress + 16;
  while (clearBit < image.size() && (image[clearBit] & 1)) ++clearBit;
  ASSERT_LT(clearBit, image.size());

  for (const FaultCase& c : cases) {
    SCOPED_TRACE(std::string(controller) + ": " + c.what);
    CE2eStation station;
    station.Prepare(controller, image, c.serial);
    // A serial laid out like a template of its own length.
    if (c.serial.size() != 8)
      station.Write("serial number.txt",
                    c.serial.substr(0, c.serial.size() - 5) + "*****\r\n" + c.serial + "\r\n");
    station.Write("sim/camera-1.bin", old);
    const std::string serialBefore = station.Read("serial number.txt");

    CBurnRequest request;
    request.beforeBurn = [&](CSimStation& sim) {
      CSimController& camera = sim.Camera(0);
      CFaultBench bench{&camera, dynamic_cast<CSimSpiFlash*>(camera.SpiFlash()),
                        dynamic_cast<CSimEeprom*>(&camera.Storage()), layout.tagAddress, clearBit};
      ASSERT_TRUE(bench.flash || bench.eeprom);
      c.arm(bench);
    };
    std::vector<uint8_t> stored;
    bool tagValid = false;
    request.afterBurn = [&](CSimStation& sim) {
      stored = Stored(sim.Camera(0), image.size());
      tagValid = sim.Camera(0).StoredCodeIsValid();
    };
    const CBurnResult result = station.Burn(request);

    EXPECT_FALSE(result.pass);
    EXPECT_EQ(result.code, c.code) << station.output;
    // A unit left with the new code tagged carries the number: it is never offered again.
    const bool used = c.tagged == Tagged::kNew;
    EXPECT_EQ(result.serialState, used ? SerialState::kInDoubt : SerialState::kReleased);
    EXPECT_EQ(station.Read("serial number.txt") == serialBefore, !used);
    EXPECT_EQ(tagValid, c.tagged != Tagged::kNone);
    if (c.tagged == Tagged::kOld) {
      EXPECT_TRUE(stored == old) << "the earlier code untouched";
    }
    if (c.tagged == Tagged::kNew) {
      EXPECT_TRUE(stored == burned) << "the tag over verified data";
    }
  }
}

// 49 bytes: one more than the descriptor holds.
const FaultCase kTooLongSerial = {"serial number too long", [](CFaultBench&) {}, kSaveSNFail,
                                  Tagged::kOld, std::string(44, 'L') + "00041"};
const FaultCase kUnplugged = {"unplug mid-write",
                              [](CFaultBench& b) {
                                CSimFault fault;
                                fault.match = b.flash ? FlashDataWrite : EepromWriteAt(0x1000);
                                fault.unplug = true;
                                b.camera->InjectFault(fault);
                              },
                              0, Tagged::kNone};

TEST(StationFaultTest, EachFlashFaultFailsItsStepWithoutATagOverUnverifiedData) {
  FaultCase unplugged = kUnplugged;
  unplugged.code = kUpdateFlashFail;
  const FaultCase cases[] = {
      {"write protection stuck on",
       [](CFaultBench& b) {
         b.flash->SetStatusRegister(0x8C);
         b.flash->SetWriteProtectStuck(true);
       },
       kCheckEmptyFail, Tagged::kOld},
      // The old tag is gone before the first erase.
      {"erase failing 3 times",
       [](CFaultBench& b) {
         b.camera->InjectFault(Fault(
             [](const CSimTransfer& t) {
               return t.IsVendorRequest() &&
                      (t.bRequest == kRequestEraseChip || t.bRequest == kRequestEraseSector);
             },
             3));
       },
       kEraseFlashFail, Tagged::kNone},
      {"flash not blank", [](CFaultBench& b) { b.flash->SetStuckCell(0x10, 0x00); },
       kCheckEmptyFail, Tagged::kNone},
      // The first data block: the configuration area's.
      {"a block failing 8 times",
       [](CFaultBench& b) { b.camera->InjectFault(Fault(FlashDataWrite, 8)); }, kUpdateFlashFail,
       Tagged::kNone},
      {"read-back differing",
       [](CFaultBench& b) { b.flash->SetStuckBits(uint32_t(b.clearBit), 0x01); }, kCompareDataFail,
       Tagged::kNone},
      {"tag write failing",
       // After the write that takes the old tag away.
       [](CFaultBench& b) {
         b.camera->InjectFault(Fault(WriteAt(uint16_t(b.tagAddress), 2), 8, 1));
       },
       kWriteTagFail, Tagged::kNone},
      {"restart failing",
       [](CFaultBench& b) {
         b.camera->InjectFault(Fault(SimMatchVendorRequest(kRequestRestart), 1));
       },
       kResetDeviceFail, Tagged::kNew},
      {"dropping off the bus at the restart request",
       [](CFaultBench& b) {
         b.camera->InjectFault(Fault(SimMatchVendorRequest(kRequestRestart), 1, 0, true));
       },
       kResetDeviceFail, Tagged::kNew},
      // The tag's cell keeps its erased value: the restarted camera stays in its ROM code.
      {"camera not in cache mode after restart",
       [](CFaultBench& b) { b.flash->SetStuckCell(b.tagAddress, 0xFF); }, kDeviceIsNotInCacheMode,
       Tagged::kNone},
      unplugged,
      kTooLongSerial,
  };
  BurnWithFaults("VTX7372", cases);
}

TEST(StationFaultTest, EachEepromFaultFailsItsStepWithoutATagOverUnverifiedData) {
  FaultCase unplugged = kUnplugged;
  unplugged.code = kUpdateEEPROMDataFail;
  const FaultCase cases[] = {
      {"write protection stuck on", [](CFaultBench& b) { b.eeprom->SetWriteProtectStuck(true); },
       kCompareDataFail, Tagged::kOld},
      {"a block failing 8 times",
       [](CFaultBench& b) { b.camera->InjectFault(Fault(EepromWriteAt(0x1000), 8)); },
       kUpdateEEPROMDataFail, Tagged::kNone},
      {"read-back differing",
       [](CFaultBench& b) { b.eeprom->SetStuckCell(uint32_t(b.clearBit), 0xFF); }, kCompareDataFail,
       Tagged::kNone},
      {"restart failing",
       [](CFaultBench& b) {
         b.camera->InjectFault(Fault(SimMatchVendorRequest(kRequestRestart), 1));
       },
       kResetDeviceFail, Tagged::kNew},
      unplugged,
      kTooLongSerial,
  };
  BurnWithFaults("VTX7357", cases);
}

// Ctrl-C while the data goes out: the burn ends at its next block with FAIL "Stopped by the
// operator" (not the step's failure, which would point at the camera), without a tag, and the
// number stays for the next camera.
TEST(StationFaultTest, AStopRequestEndsTheBurnAtItsNextBlock) {
  std::string error;
  const std::vector<uint8_t> image = MakeSampleImage("VTX7372", error);
  CE2eStation station;
  station.Prepare("VTX7372", image);
  CBurnRequest request;
  request.beforeBurn = [](CSimStation& sim) {
    sim.Camera(0).SetTransferObserver([](const CSimTransfer& t, const TransferResult&) {
      if (!WriteAt(0x1000, 4096)(t)) return;
      RequestBurnStop();
      // The command's thread turns the request into the stop flag the steps read.
      while (!IsStopRequested()) std::this_thread::yield();
    });
  };
  bool tagValid = true;
  request.afterBurn = [&](CSimStation& sim) { tagValid = sim.Camera(0).StoredCodeIsValid(); };
  const CBurnResult result = station.Burn(request);
  EXPECT_FALSE(result.pass);
  EXPECT_EQ(result.code, uint32_t{kStoppedByTheOperator}) << station.output;
  EXPECT_EQ(result.statusText, "Stopped by the operator");
  EXPECT_NE(station.output.find("Stop requested"), std::string::npos);
  EXPECT_FALSE(tagValid);
  EXPECT_EQ(station.Read("serial number.txt"), "LC-*****\r\nLC-00041\r\n");
}

}  // namespace
