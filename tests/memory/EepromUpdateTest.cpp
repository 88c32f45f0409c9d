/*
 * Burns small images into a simulated EEPROM behind a simulated controller and checks both what
 * the update reports and what it leaves in the part, the protection pin and the controller's
 * registers. A test builds an EepromStation, arranges faults, options or old contents on it, and
 * then runs the update, so whatever is to disturb a burn must be in place before that call. The
 * table-driven tests build a new station for each row, which keeps an injected fault or a stuck
 * cell from reaching the next one. The page-size setting is the exception: it lives in the shared
 * configuration and has to be cleared by hand. The last tests skip the burn and drive the
 * write-protect steps directly, reading the registers after each.
 */
#include "memory/EepromUpdate.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "base/Config.h"

#include "sim/controller/SimEeprom.h"
#include "tests/memory/MemoryTestStation.h"

namespace {

// Selects both the part and the update under test: k8 builds a small part with one address byte
// and runs Eeprom8Update, k16 keeps the simulator's default part and runs EepromUpdate.
enum class Width { k8, k16 };

// One camera with its EEPROM and the image to burn. The station owns the simulated part; the
// fixture keeps a plain pointer to it for arranging faults and looking at the pin.
struct EepromStation {
  // The default of 300 bytes is no multiple of the 8-byte block: 37 whole blocks make 296 bytes
  // and a block of 4 follows. No data block is then 1 byte long, so the fault matchers can
  // recognise a tag write by its length alone.
  EepromStation(Width width, const char* family = "VTX7357", uint8_t wpGpio = 0,
                size_t imageSize = 300, uint32_t pageSize = 0)
      : width(width) {
    CSimEepromConfig config;
    // One address byte reaches 256 bytes, so these 2048 bytes span eight such ranges, as in a
    // 24C16-class part.
    if (width == Width::k8) {
      config.size = 2048;
      config.addressBytes = 1;
      config.pageSize = 16;
    }
    // Comes after the 8-bit defaults so that an explicit page size overrides their 16; zero keeps
    // the default of either width.
    if (pageSize) config.pageSize = pageSize;
    config.wpGpio = wpGpio;
    // The station takes ownership of the part, so its address is saved before the pointer is
    // handed over. The configuration is captured by value and does not depend on this
    // constructor's local.
    station = std::make_unique<CMemoryTestStation>(family, [&, config](CVirtualClock* clock) {
      auto part = std::make_unique<CSimEeprom>(clock, config);
      eeprom = part.get();
      return part;
    });
    image = TestImage(imageSize);
  }
  // Runs a whole burn in one call and returns the flow's result, 1 for success. A new flow object
  // is made each time, so what carries over between calls is in the station and the part.
  int Update() {
    return RunOnImage(image, [&](std::span<uint8_t> bytes) {
      CMpFlow_Eeprom flow(*station);
      return width == Width::k16 ? flow.EepromUpdate(bytes) : flow.Eeprom8Update(bytes);
    });
  }

  Width width;
  // Not owned: valid only as long as the station below lives.
  CSimEeprom* eeprom = nullptr;
  std::unique_ptr<CMemoryTestStation> station;
  std::vector<uint8_t> image;
};

TEST(EepromUpdateTest, BurnsVerifiesTagsAndRestartsOnTheNewCode) {
  struct Row {
    const char* name;
    Width width;
    const char* family;
    bool gpioFlag;
  };
  const Row rows[] = {
      {"16-bit", Width::k16, "VTX7357", false},
      {"16-bit VTX7364, first pin", Width::k16, "VTX7364", false},
      {"16-bit VTX7364, second pin", Width::k16, "VTX7364", true},
      {"8-bit", Width::k8, "VTX7357", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The flag converts to 0 or 1 and picks the pin the part's protection input listens to. It has
    // to agree with the station's flag set next, or the update would drive one pin while the part
    // follows the other.
    EepromStation s(row.width, row.family, row.gpioFlag);
    s.station->gpioFlag = row.gpioFlag;
    s.eeprom->Poke(0, TestImage(400, 9));  // the code of an earlier burn
    EXPECT_EQ(s.Update(), 1);
    EXPECT_EQ(s.station->Failures(), std::vector<uint32_t>{});
    // Only the 16-bit burn inserts a serial number, so only it advances the file.
    EXPECT_EQ(s.station->Advanced(), row.width == Width::k16);
    EXPECT_EQ(s.station->Stored(s.image.size()), s.image);
    EXPECT_EQ(s.station->controller->CodeMode(), SimCodeMode::kCache);
    EXPECT_TRUE(s.eeprom->WriteProtectPin()) << "protection restored";
  }
}

TEST(EepromUpdateTest, EachFaultEndsTheUpdateWithItsCodeAndNoTag) {
  // Builds a matcher for storage command blocks of one opcode, narrowed by a further test on
  // address or length. Both are captured by value because the matcher is used after this call has
  // returned.
  auto command = [](uint8_t opcode, std::function<bool(const CSimCommand&)> also) {
    return [opcode, also](const CSimTransfer& t) {
      return t.isCommandBlock && t.command.cls == kClassStorage && t.command.opcode == opcode &&
             also(t.command);
    };
  };
  struct Row {
    const char* name;
    Width width;
    std::function<void(EepromStation&)> arrange;
    // Zero means the update succeeds after all: such rows stop one failure short of the retry
    // limit, which pins the limit from both sides.
    uint32_t code;
  };
  // The skip counts of the 8-bit rows start with the 8 erase writes, which have the same length as
  // the data blocks. So 8 + 2 passes the erase and two data blocks and makes the third fail on
  // each of its 8 tries, and 8 + 5 unplugs the camera at the sixth data block.
  const Row rows[] = {
      {"16-bit: write protection stuck on", Width::k16,
       [](EepromStation& s) { s.eeprom->SetWriteProtectStuck(true); }, kCompareDataFail},
      {"16-bit: a block fails 8 times", Width::k16,
       [&](EepromStation& s) {
         // Address 16 is the third 8-byte block, after 0 and 8. Eight failures use up its tries;
         // the next row's seven leave one that succeeds.
         s.station->Inject(
             command(kOpEep16Write, [](const CSimCommand& c) { return c.address == 16; }), 8);
       },
       kUpdateEEPROMDataFail},
      {"16-bit: a block fails 7 times", Width::k16,
       [&](EepromStation& s) {
         s.station->Inject(
             command(kOpEep16Write, [](const CSimCommand& c) { return c.address == 16; }), 7);
       },
       0},
      {"16-bit: read-back differs", Width::k16,
       [](EepromStation& s) { s.eeprom->SetStuckCell(0x20, 0xFF); }, kCompareDataFail},
      // The first 1-byte write takes the old tag away before anything else; the second is the
      // new tag.
      {"16-bit: tag write fails", Width::k16,
       [&](EepromStation& s) {
         // One failure after one match let through. A single failed tag write is enough to end the
         // update, unlike a data block, which is tried again.
         s.station->Inject(
             command(kOpEep16Write, [](const CSimCommand& c) { return c.length == 1; }), 1, 1);
       },
       kWriteTagFail},
      {"16-bit: unplugged mid-write", Width::k16,
       [&](EepromStation& s) {
         // Any write matches here, so the skip of 3 lets the old tag's removal and the blocks at 0
         // and 8 through; the camera disappears at the block for address 16.
         s.station->Inject(command(kOpEep16Write, [](const CSimCommand&) { return true; }), 1, 3,
                           true);
       },
       kUpdateEEPROMDataFail},
      {"16-bit: stop requested", Width::k16,
       [](EepromStation& s) { s.station->stopAfterChecks = 10; }, kUpdateEEPROMDataFail},
      {"8-bit: write protection stuck on", Width::k8,
       [](EepromStation& s) { s.eeprom->SetWriteProtectStuck(true); }, kCompareDataFail},
      // The erase writes the first 64 bytes in eight blocks of a page after the old tag; the
      // data's blocks follow.
      {"8-bit: erase fails 3 times", Width::k8,
       [&](EepromStation& s) { s.station->Inject(VendorRequestOf(0x36, 8), 3); }, kEraseEEPROMFail},
      {"8-bit: erase fails twice", Width::k8,
       [&](EepromStation& s) { s.station->Inject(VendorRequestOf(0x36, 8), 2); }, 0},
      {"8-bit: not blank", Width::k8, [](EepromStation& s) { s.eeprom->SetStuckCell(10, 0x00); },
       kCheckEmptyFail},
      {"8-bit: a block fails 8 times", Width::k8,
       [&](EepromStation& s) { s.station->Inject(VendorRequestOf(0x36, 8), 8, 8 + 2); },
       kUpdateEEPROMDataFail},
      {"8-bit: read-back differs", Width::k8,
       [](EepromStation& s) { s.eeprom->SetStuckCell(0x20, 0xFF); }, kCompareDataFail},
      {"8-bit: tag write fails", Width::k8,
       [&](EepromStation& s) { s.station->Inject(VendorRequestOf(0x36, 1), 1, 1); }, kWriteTagFail},
      {"8-bit: unplugged mid-write", Width::k8,
       [&](EepromStation& s) { s.station->Inject(VendorRequestOf(0x36, 8), 1, 8 + 5, true); },
       kUpdateEEPROMDataFail},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EepromStation s(row.width);
    // The read-back rows hold cell 0x20 at 0xFF. If the image had 0xFF there too, the stuck cell
    // would make no difference and those rows would prove nothing.
    ASSERT_NE(s.image[0x20], 0xFF);
    row.arrange(s);
    s.station->ExpectEnded(s.Update(), row.code);
    EXPECT_EQ(s.station->Advanced(), row.code == 0 && row.width == Width::k16);
    EXPECT_EQ(s.station->controller->StoredCodeIsValid(), row.code == 0);
    if (row.code == kWriteTagFail) {
      // Everything written and verified, with the tag byte still erased.
      auto stored = s.station->Stored(s.image.size());
      EXPECT_EQ(stored[1], 0xFF);
      // Fills in the one byte known to be absent, so that the comparison covers the rest of the
      // image.
      stored[1] = s.image[1];
      EXPECT_EQ(stored, s.image);
    }
  }
}

// A tag byte that does not take leaves code the boot ROM will not run: the update must not
// pass. With the restart the camera must come back on its new code; without one the tag byte
// must read back. Either failing is 41935, and the serial number stays for the next camera.
TEST(EepromUpdateTest, ATagByteThatDoesNotTakeFailsTheUpdate) {
  struct Row {
    const char* name;
    Width width;
    bool restart;
    std::function<void(EepromStation&)> arrange;
    uint32_t code;
  };
  // The data is verified while its tag byte is still erased, so a cell stuck at 0xFF passes the
  // blank check and the compare. Only the check after the tag write can notice it.
  auto stuckTag = [](EepromStation& s) { s.eeprom->SetStuckCell(1, 0xFF); };
  // Loses the new tag without an error: a reported failure would end in kWriteTagFail, but these
  // rows expect the later check to find it. The skip lets the old tag's removal through.
  auto tagLost = [](EepromStation& s) {
    CSimFault fault;
    fault.match = VendorRequestOf(0x36, 1);  // the 8-bit tag write, after the old tag's
    fault.skip = 1;
    fault.lie = true;
    s.station->controller->InjectFault(fault);
  };
  auto none = [](EepromStation&) {};
  const Row rows[] = {
      {"16-bit, restart, stuck tag cell", Width::k16, true, stuckTag, kDeviceIsNotInCacheMode},
      {"16-bit, no restart, stuck tag cell", Width::k16, false, stuckTag, kDeviceIsNotInCacheMode},
      {"16-bit, no restart, tag takes", Width::k16, false, none, 0},
      {"8-bit, restart, stuck tag cell", Width::k8, true, stuckTag, kDeviceIsNotInCacheMode},
      {"8-bit, restart, tag write lost", Width::k8, true, tagLost, kDeviceIsNotInCacheMode},
      {"8-bit, no restart, tag write lost", Width::k8, false, tagLost, kDeviceIsNotInCacheMode},
      {"8-bit, no restart, tag takes", Width::k8, false, none, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EepromStation s(row.width);
    // Clears just the restart bit, leaving the station's other options as they were.
    if (!row.restart) s.station->optionWord &= ~kOptionRestartOnNewCode;
    row.arrange(s);
    s.station->ExpectEnded(s.Update(), row.code);
    EXPECT_EQ(s.station->Advanced(), row.code == 0 && row.width == Width::k16);
    EXPECT_EQ(s.station->controller->StoredCodeIsValid(), row.code == 0);
    // The failing rows restart too, since it is the mode the camera comes back in that gives the
    // lost tag away.
    EXPECT_EQ(s.station->restarts, row.restart ? 1 : 0);
    EXPECT_TRUE(s.eeprom->WriteProtectPin()) << "protection restored";
  }
}

TEST(EepromUpdateTest, NineBytesGoAsAnEightAndAOneByteBlockBeforeTheTag) {
  EepromStation s(Width::k8, "VTX7357", 0, 9);
  // Neither the blank check nor the restart is requested, yet the erase still shows up in the
  // writes: it does not depend on those options.
  s.station->optionWord = kOptionWriteVerifyTag;
  std::vector<uint16_t> writes;
  s.station->controller->SetTransferObserver([&](const CSimTransfer& t, const TransferResult&) {
    if (t.IsVendorRequest() && t.bRequest == 0x36) writes.push_back(t.length);
  });
  EXPECT_EQ(s.Update(), 1);
  // The old tag, the erase of 64 bytes in pages of 8, the data in two blocks, the new tag.
  EXPECT_EQ(writes, (std::vector<uint16_t>{1, 8, 8, 8, 8, 8, 8, 8, 8, 8, 1, 1}));
  EXPECT_EQ(s.station->Stored(9), s.image);
}

// "EEPROM Page Size" sets the block: each block is one command inside one page, so a part
// writes it with one write cycle. A part whose pages are smaller wraps a block within its
// page, as real parts do, and the read-back shows it.
TEST(EepromUpdateTest, EachBlockIsOnePageOfThePageSizeSetting) {
  struct Row {
    const char* name;
    Width width;
    // The simulated part's real page, set apart from the configured one so that the two can
    // disagree.
    uint32_t partPage;
    int32_t setting;  // 0: the key is not set
    uint16_t block;   // the data blocks' length
    uint32_t code;
  };
  // With 32-byte blocks on 8-byte pages, the block for address 0 wraps inside bytes 0 to 7: bytes
  // 24 to 31 of the image end up there and cells 8 to 31 are not written, so the compare fails. A
  // setting of 12 is ignored and gives the same 8-byte blocks as no setting.
  const Row rows[] = {
      {"16-bit 24C64, 32", Width::k16, 32, 32, 32, 0},
      {"16-bit 24C64, not set", Width::k16, 32, 0, 8, 0},
      {"16-bit 24C02-class part, 32", Width::k16, 8, 32, 32, kCompareDataFail},
      {"16-bit, 12 is no page size", Width::k16, 32, 12, 8, 0},
      {"8-bit 24C16, 16", Width::k8, 16, 16, 16, 0},
      {"8-bit 24C16, 32", Width::k8, 16, 32, 32, kCompareDataFail},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The configuration outlives the row, so a page size left by the previous one would decide the
    // blocks of a row that sets none.
    ConfigIni().Clear();
    if (row.setting)
      ConfigIni().WriteInt("Lumicarve Config", "EEPROM Page Size", row.setting, true);
    EepromStation s(row.width, "VTX7357", 0, 300, row.partPage);
    // A set, because only the distinct lengths matter here, not their order or number.
    std::set<uint16_t> lengths;
    s.station->controller->SetTransferObserver([&](const CSimTransfer& t, const TransferResult&) {
      // Writes are collected both as storage command blocks and as vendor request 0x36, so that
      // one observer serves both widths.
      if (t.isCommandBlock && t.command.cls == kClassStorage &&
          (t.command.opcode == kOpEep16Write || t.command.opcode == kOpEep8Write))
        lengths.insert(t.command.length);
      if (t.IsVendorRequest() && t.bRequest == 0x36) lengths.insert(t.length);
    });
    s.station->ExpectEnded(s.Update(), row.code);
    // The tag bytes, the 64 bytes of the 8-bit erase and 300 bytes in blocks, the last shorter.
    const uint16_t last = uint16_t(300 % row.block ? 300 % row.block : row.block);
    // The 1 is expected in the failing rows as well: they end before the new tag, but the old
    // tag's removal has already written one byte.
    std::set<uint16_t> expected = {1, row.block, last};
    EXPECT_EQ(lengths, expected);
    EXPECT_EQ(s.station->controller->StoredCodeIsValid(), row.code == 0);
    if (row.code == 0) {
      EXPECT_EQ(s.station->Stored(300), s.image);
    }
  }
  // Later tests count on 8-byte blocks, which the last row's 32 would change.
  ConfigIni().Clear();
}

TEST(EepromUpdateTest, WithoutWriteOptionOnlyTogglesProtectionAndRestarts) {
  EepromStation s(Width::k16);
  auto old = TestImage(400, 9);
  s.eeprom->Poke(0, old);
  // With only the restart requested, even the old tag byte must survive, although a burn would
  // remove it first.
  s.station->optionWord = kOptionRestartOnNewCode;
  EXPECT_EQ(s.Update(), 1);
  EXPECT_EQ(s.station->Stored(old.size()), old);
  EXPECT_EQ(s.station->restarts, 1);
}

// Unlike the 16-bit update, the 8-bit one erases even when no write is requested. The blank check
// must stop at the 64 erased bytes: the old code from byte 64 on is still there, and a wider check
// would fail the update.
TEST(EepromUpdateTest, EightBitWithoutWriteOptionErasesAndChecksBlankOnly) {
  EepromStation s(Width::k8);
  auto old = TestImage(400, 9);
  s.eeprom->Poke(0, old);
  s.station->optionWord = kOptionBlankCheck;
  EXPECT_EQ(s.Update(), 1);
  auto stored = s.station->Stored(old.size());
  EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.begin() + 64),
            std::vector<uint8_t>(64, 0xFF));
  EXPECT_EQ(std::vector<uint8_t>(stored.begin() + 64, stored.end()),
            std::vector<uint8_t>(old.begin() + 64, old.end()));
}

TEST(EepromUpdateTest, Vtx7364DrivesThePinOfItsGpioFlag) {
  struct Row {
    bool gpioFlag;
    uint8_t released, restored;  // 0xFF9C, from 0x0C
  };
  // Starting from 0x0C, bits 2 and 3 are both set. With the flag clear, the release clears bit 2
  // and sets bit 0, giving 0x09, and restoring clears bit 0, giving 0x08. With the flag set, bits
  // 3 and 1 do the same, giving 0x06 and then 0x04. Each row also shows that the other pin's bits
  // are left alone.
  for (Row row : {Row{false, 0x09, 0x08}, Row{true, 0x06, 0x04}}) {
    SCOPED_TRACE(row.gpioFlag);
    EepromStation s(Width::k16, "VTX7364");
    s.station->gpioFlag = row.gpioFlag;
    s.station->controller->PokeMemory(0xFF9C, std::vector<uint8_t>{0x0C});
    CMpFlow_Eeprom flow(*s.station);
    EXPECT_TRUE(flow.EepromWriteProtectOff());
    EXPECT_EQ(s.station->controller->PeekMemory(0xFF9C), row.released);
    EXPECT_TRUE(flow.EepromWriteProtectOn());
    EXPECT_EQ(s.station->controller->PeekMemory(0xFF9C), row.restored);
  }
}

TEST(EepromUpdateTest, OtherControllersRestoreProtectionWithBitZero) {
  EepromStation s(Width::k16);
  CSimController& c = *s.station->controller;
  // Reads the registers anew at each call, in the order 0xFEA0, 0xFEA6, 0xFEA1, 0xFEA7, which is
  // not address order; the expected values below follow it.
  auto regs = [&] {
    return std::vector<uint8_t>{c.PeekMemory(0xFEA0), c.PeekMemory(0xFEA6), c.PeekMemory(0xFEA1),
                                c.PeekMemory(0xFEA7)};
  };
  CMpFlow_Eeprom flow(*s.station);
  EXPECT_TRUE(flow.EepromWriteProtectOff());
  EXPECT_EQ(regs(), (std::vector<uint8_t>{0x20, 0x00, 0x02, 0x00}));
  EXPECT_FALSE(s.eeprom->WriteProtectPin());
  // Must follow the release, because the expected zeros in 0xFEA0 and 0xFEA1 show that the 0x20
  // and 0x02 it set are gone. Bit 0 of 0xFEA6 and 0xFEA7 is set instead.
  EXPECT_TRUE(flow.EepromWriteProtectOn());
  EXPECT_EQ(regs(), (std::vector<uint8_t>{0x00, 0x01, 0x00, 0x01}));
  EXPECT_TRUE(s.eeprom->WriteProtectPin());
}

}  // namespace
