// Once the tag's write has been sent, the unit may boot the new image with its serial number,
// so the number counts as used (1053, on which the serial-number file advances) whatever the
// update reports afterwards: a later failure is still a FAIL. Only storage read back without
// the tag gives the number back; a failure before the tag's write leaves it for the next
// camera.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "memory/EepromUpdate.h"
#include "memory/FlashUpdate.h"
#include "sim/controller/SimEeprom.h"
#include "tests/memory/FaultyFlash.h"
#include "tests/memory/MemoryTestStation.h"

namespace {

enum class Kind { kFlash, kEeprom16 };

constexpr uint32_t kFlashTag = 0x0FFE;  // VTX7387
constexpr uint8_t kRequestFlashWrite = 0x2F;
constexpr uint8_t kRequestWriteMem = 0x24;
constexpr uint8_t kRequestWriteSr = 0x31;
constexpr uint8_t kRequestGetDevStatus = 0x07;
constexpr uint8_t kRequestRestart = 0x22;

struct SerialStation {
  explicit SerialStation(Kind kind) : kind(kind) {
    if (kind == Kind::kFlash) {
      station = std::make_unique<CMemoryTestStation>("VTX7387", [this](CVirtualClock* clock) {
        auto part = std::make_unique<CFaultyFlash>(clock);
        flash = part.get();
        return part;
      });
      image = TestImage(0x1800);
      image[kFlashTag] = 0x55;
      image[kFlashTag + 1] = 0xAA;
    } else {
      station = std::make_unique<CMemoryTestStation>("VTX7357", [this](CVirtualClock* clock) {
        auto part = std::make_unique<CSimEeprom>(clock, CSimEepromConfig{});
        eeprom = part.get();
        return part;
      });
      image = TestImage(300);
    }
  }
  int Update() {
    return RunOnImage(image, [&](std::span<uint8_t> bytes) {
      return kind == Kind::kFlash ? CMpFlow_Flash(*station).FlashUpdate(bytes)
                                  : CMpFlow_Eeprom(*station).EepromUpdate(bytes);
    });
  }
  // The tag's write as it reaches the camera. On the EEPROM the first write of this shape
  // takes the old tag away before the data; the second is the tag.
  bool IsTagShaped(const CSimTransfer& t) const {
    if (kind == Kind::kFlash) {
      return t.IsVendorRequest() && t.bRequest == kRequestFlashWrite && t.wIndex == kFlashTag &&
             t.length == 2;
    }
    return t.isCommandBlock && t.command.cls == kClassStorage &&
           t.command.opcode == kOpEep16Write && t.command.length == 1;
  }
  uint32_t WritesBeforeTheTag() const { return kind == Kind::kEeprom16 ? 1 : 0; }
  void InjectAtTag(uint32_t count, bool unplug = false) {
    station->Inject([this](const CSimTransfer& t) { return IsTagShaped(t); }, count,
                    WritesBeforeTheTag(), unplug);
  }
  void StickTagCell() {
    if (flash) flash->SetStuckCell(kFlashTag, 0xFF);
    if (eeprom) eeprom->SetStuckCell(1, 0xFF);
  }

  Kind kind;
  CFaultyFlash* flash = nullptr;
  CSimEeprom* eeprom = nullptr;
  std::unique_ptr<CMemoryTestStation> station;
  std::vector<uint8_t> image;
};

TEST(SerialUseTest, TheSerialIsUsedOnceTheTagWasSentUnlessTheStorageShowsNoTag) {
  struct Row {
    const char* name;
    std::vector<Kind> kinds;
    std::function<void(SerialStation&)> arrange;
    uint32_t code;
    bool used;
    bool tagValid;  // what the storage holds afterwards
  };
  const std::vector<Kind> both = {Kind::kFlash, Kind::kEeprom16};
  const Row rows[] = {
      {"the burn passes", both, [](SerialStation&) {}, 0, true, true},
      // Before the tag's write: the number stays for the next camera.
      {"the read-back differs", both,
       [](SerialStation& s) {
         if (s.flash) s.flash->SetStuckCell(0x20, 0xFF);
         if (s.eeprom) s.eeprom->SetStuckCell(0x20, 0xFF);
       },
       kCompareDataFail, false, false},
      {"the tag's write fails and never reached the storage", both,
       [](SerialStation& s) { s.InjectAtTag(8); }, kWriteTagFail, false, false},
      // The tag may have taken: nothing can read the storage to show that it did not.
      {"the camera is unplugged at the tag's write", both,
       [](SerialStation& s) { s.InjectAtTag(1, true); }, kWriteTagFail, true, false},
      {"the tag's cell does not take", both, [](SerialStation& s) { s.StickTagCell(); },
       kDeviceIsNotInCacheMode, false, false},
      // After the tag's write: FAIL, and the number is used.
      {"restoring write protection fails",
       {Kind::kFlash},
       [](SerialStation& s) { s.station->Inject(SimMatchVendorRequest(kRequestWriteSr), 1, 1); },
       kEnableWriteProtectFail,
       true,
       true},
      {"restoring write protection fails",
       {Kind::kEeprom16},
       [](SerialStation& s) { s.station->Inject(SimMatchVendorRequest(kRequestWriteMem), 1, 4); },
       kEnableWriteProtectFail,
       true,
       true},
      {"the camera drops off the bus at the restart request", both,
       [](SerialStation& s) {
         s.station->Inject(SimMatchVendorRequest(kRequestRestart), 1, 0, true);
       },
       kResetDeviceFail, true, true},
      {"the camera is unplugged while it restarts", both,
       [](SerialStation& s) {
         CMemoryTestStation& st = *s.station;
         st.controller->SetTransferObserver([&st](const CSimTransfer& t, const TransferResult&) {
           if (!t.IsVendorRequest() || t.bRequest != kRequestRestart) return;
           st.clock.ScheduleUs(100'000, [&st] { st.controller->Unplug(); });
         });
       },
       kResetDeviceFail, true, true},
      {"a stop is requested before the restart", both,
       [](SerialStation& s) {
         s.station->controller->SetTransferObserver(
             [&s, seen = uint32_t(0)](const CSimTransfer& t, const TransferResult&) mutable {
               if (s.IsTagShaped(t) && seen++ == s.WritesBeforeTheTag()) s.station->stopNow = true;
             });
       },
       kResetDeviceFail, true, true},
      // Its status cannot be read, but the tag is in the storage.
      {"the restarted camera does not show its new code", both,
       [](SerialStation& s) { s.station->Inject(SimMatchVendorRequest(kRequestGetDevStatus), 0); },
       kDeviceIsNotInCacheMode, true, true},
  };
  for (const Row& row : rows) {
    for (Kind kind : row.kinds) {
      SCOPED_TRACE(testing::Message()
                   << (kind == Kind::kFlash ? "flash: " : "16-bit EEPROM: ") << row.name);
      SerialStation s(kind);
      row.arrange(s);
      s.station->ExpectEnded(s.Update(), row.code);
      s.station->controller->SetTransferObserver({});
      EXPECT_EQ(s.station->status.Of(kMsgAdvanceSerial).size(), row.used ? 1u : 0u);
      EXPECT_EQ(s.station->controller->StoredCodeIsValid(), row.tagValid);
      if (row.used && row.code != 0) {
        // The dialog advances the file before it shows the FAIL.
        const auto& messages = s.station->status.messages;
        auto advance = std::find_if(messages.begin(), messages.end(),
                                    [](auto m) { return m.first == kMsgAdvanceSerial; });
        auto fail = std::find_if(messages.begin(), messages.end(),
                                 [](auto m) { return m.first == kMsgFail; });
        EXPECT_LT(advance, fail);
      }
    }
  }
}

}  // namespace
