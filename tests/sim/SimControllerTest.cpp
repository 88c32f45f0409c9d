/*
 * Drives a simulated camera controller through the same transfers a host would send and checks
 * both the answers and the state left behind. A request goes from the test host through a device
 * handle to the controller, which works on its memory, its flash part or an attached I2C target;
 * some tests look at the flash or memory directly to confirm the result. One virtual clock is
 * shared by the flash, the controller and the tests, so latencies, busy times and bus resets are
 * exact. A handle dies when the device leaves the bus, so a test that resets or unplugs must
 * reopen before it can talk to the device again.
 */
#include "sim/controller/SimController.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/VirtualClock.h"
#include "sim/controller/SimExtensionUnitControl.h"
#include "sim/controller/SimSpiFlash.h"
#include "sim/controller/SimUsbDevice.h"
#include "tests/sim/SimTestHost.h"

namespace {

// Holds one controller with its flash and one open handle to it. Each test starts with the default
// configuration, and a test that needs another calls Make, which replaces the whole set and so
// starts from a new flash part.
class SimControllerTest : public ::testing::Test {
 protected:
  explicit SimControllerTest() { Make({}); }

  // The host refers to the device and the device to the controller, so both are dropped before the
  // controller is replaced. The raw flash pointer is taken before ownership moves into the
  // controller; it is valid only until the next Make.
  void Make(CSimControllerConfig config, CSimSpiFlashConfig flashConfig = {}) {
    host.reset();
    device.reset();
    auto storage = std::make_unique<CSimSpiFlash>(&clock, flashConfig);
    flash = storage.get();
    controller = std::make_unique<CSimController>(&clock, std::move(storage), config);
    Reopen();
  }
  // Opens a new handle on the existing controller, leaving its flash and memory alone. The host is
  // new too, so a block size set on the former one is gone.
  void Reopen() {
    device = std::make_unique<CSimUsbDevice>(*controller);
    host = std::make_unique<CSimTestHost>(*device);
  }
  // Reads 13 blocks of 8 bytes, 104 in all. Block n starts at byte n * 8, so block 3 is at 24, and
  // the two code blocks are at 64 and 72.
  std::vector<uint8_t> StatusRecord() {
    std::vector<uint8_t> record;
    for (uint8_t block = 0; block < 13; ++block) {
      std::vector<uint8_t> b(8);
      EXPECT_EQ(host->Read(kClassSystem, kOpGetDevStatus, block, b), 0u);
      record.insert(record.end(), b.begin(), b.end());
    }
    return record;
  }
  // The active code block's mode, read as the host does.
  static int Mode(const std::vector<uint8_t>& r) {
    // The low nibble of a code block's first byte is its mode. The first block counts when its
    // mode is nonzero, or when the second one shows 0 or 0xB. With r[64] = 0x00 and r[72] = 0x21
    // the second block is chosen and the mode is 1.
    bool first = (r[64] & 0x0F) != 0 || (r[72] & 0x0F) == 0 || (r[72] & 0x0F) == 0xB;
    return (first ? r[64] : r[72]) & 0x0F;
  }
  // Puts the boot tag straight into the part, with no command and no time spent. The running mode
  // is decided at boot, so callers follow this with a power cycle or a reset.
  void WriteTagDirectly() {
    uint32_t at = controller->Config().family->tagAddress;
    const uint8_t tag[] = {0x55, 0xAA};
    flash->Poke(at, tag);
  }

  // Declared first and so destroyed last, because the controller and its flash keep a pointer to
  // it.
  CVirtualClock clock{0};
  // Owned by the controller; kept here only to reach the part behind the commands.
  CSimSpiFlash* flash = nullptr;
  std::unique_ptr<CSimController> controller;
  std::unique_ptr<CSimUsbDevice> device;
  std::unique_ptr<CSimTestHost> host;
};

// Steps by 7 modulo 256, so neighbouring bytes differ and a shifted or swapped byte shows up.
// Pattern(4, 0) is 0, 7, 14, 21; the sequence repeats after 256 bytes.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
  return v;
}

// The identification bytes at 0xFE21 read through the extension unit give each family's
// catalogue registers under the host's identification rule.
TEST_F(SimControllerTest, IdentificationBytesGiveEachFamilysRegisters) {
  struct Row {
    const char* name;
    uint8_t reg1, reg2;
  };
  const Row rows[] = {
      {"VTX7372", 0x00, 0xD0}, {"VTX7375D", 0x00, 0x40}, {"VTX7324", 0x00, 0x50},
      {"VTX7316", 0x00, 0xA0}, {"VTX7383", 0x00, 0xB0},  {"VTX7348", 0x00, 0x60},
      {"VTX7390", 0x00, 0xC0}, {"VTX7345", 0x00, 0xF0},  {"VTX7352", 0x10, 0x00},
      {"VTX7399", 0x10, 0x10}, {"VTX7387", 0x10, 0x30},  {"VTX7357", 0x00, 0x30},
      {"VTX7393", 0x10, 0x60}, {"VTX7309", 0xFF, 0xFF},  {"VTX7364", 0x10, 0x80},
      {"VTX7305", 0x10, 0x90}, {"VTX7321", 0x10, 0xC0},  {"VTX7314", 0x10, 0xA0},
      {"VTX7336", 0x20, 0x00},
  };
  // Ties the table to the catalogue: a family added there fails here until it has a row.
  ASSERT_EQ(std::size(rows), SimControllerFamilies().size());
  for (const Row& row : rows) {
    CSimControllerConfig config;
    config.family = FindSimControllerFamily(row.name);
    ASSERT_NE(config.family, nullptr) << row.name;
    Make(config);
    std::vector<uint8_t> b(2);
    ASSERT_EQ(host->Read(kClassSystem, kOpReadMem, 0xFE21, b), 0u);
    uint8_t reg1, reg2;
    // The exact pair 00 60 means FF/FF. A family whose registers are 00/60 must therefore differ
    // from that pair in a low nibble, since the general rule below masks the low nibbles away.
    if (b[0] == 0x00 && b[1] == 0x60) {
      reg1 = reg2 = 0xFF;
    } else {
      reg1 = b[0] & 0xF0;
      reg2 = b[1] & 0xF0;
      // Registers 00/40 are ambiguous, so the whole first byte decides: 0x01 turns them into
      // 00/50, while 0x00 leaves 00/40.
      if (reg1 == 0x00 && reg2 == 0x40) {
        reg1 = b[0];
        if (reg1 == 0x01) reg1 = 0x00, reg2 = 0x50;
      }
    }
    EXPECT_EQ(reg1, row.reg1) << row.name;
    EXPECT_EQ(reg2, row.reg2) << row.name;
  }
}

// A memory write reads back equal over each path that carries memory commands, and a read
// over one path sees what another path wrote.
TEST_F(SimControllerTest, MemoryWriteThenReadBackOverExtensionUnitAndVendorRequests) {
  const auto data = Pattern(21, 3);  // not a whole number of 8-byte blocks
  ASSERT_EQ(host->Write(kClassSystem, kOpWriteMem, 0x8010, data), 0u);
  std::vector<uint8_t> back(data.size());
  ASSERT_EQ(host->Read(kClassSystem, kOpReadMem, 0x8010, back), 0u);
  EXPECT_EQ(back, data);
  // Cleared so that the next comparison cannot pass on bytes left from the previous read.
  std::fill(back.begin(), back.end(), 0);
  ASSERT_EQ(host->V2(0xC0, 0x25, 0x8010, back), 0u);
  EXPECT_EQ(back, data);

  auto data2 = Pattern(4096, 9);
  ASSERT_EQ(host->V2(0x40, 0x24, 0x1000, data2), 0u);
  std::vector<uint8_t> back2(4096);
  ASSERT_EQ(host->Read(kClassSystem, kOpReadMem, 0x1000, back2), 0u);
  EXPECT_EQ(back2, data2);

  // The identification bytes are read-only.
  std::vector<uint8_t> id = {0x55, 0x55};
  // The write reports success and is dropped, so the host cannot tell from the result that nothing
  // changed.
  ASSERT_EQ(host->Write(kClassSystem, kOpWriteMem, 0xFE21, id), 0u);
  EXPECT_EQ(controller->PeekMemory(0xFE21), controller->Config().family->idByte0);
}

// Flash data written over each carrier reads back equal over each other carrier.
TEST_F(SimControllerTest, FlashWriteThenReadBackOverEveryCarrier) {
  enum Carrier { kUnit, kV1, kV2 };
  auto write = [&](Carrier c, uint32_t at, std::vector<uint8_t> d) {
    if (c == kUnit) return host->Write(kClassStorage, kOpSfWrite, at, d);
    // The first-generation request has 16-bit fields only: wValue carries the address bits above
    // 16 in its high byte and wIndex the low half. Address 0x10F80 is sent as wValue 0x0100 and
    // wIndex 0x0F80.
    if (c == kV1) return host->Vendor(0x40, 0x04, uint16_t((at >> 16) << 8), uint16_t(at), d);
    return host->V2(0x40, 0x2F, at, d);
  };
  auto read = [&](Carrier c, uint32_t at, std::vector<uint8_t>& d) {
    if (c == kUnit) return host->Read(kClassStorage, kOpSfRead, at, d);
    if (c == kV1) return host->Vendor(0xC0, 0x05, uint16_t((at >> 16) << 8), uint16_t(at), d);
    return host->V2(0xC0, 0x2E, at, d);
  };
  // 300 bytes from here end just below 0x110AC, so the data also crosses 0x11000.
  uint32_t at = 0x10F80;  // above 64 KB, across a page boundary
  for (Carrier w : {kUnit, kV1, kV2}) {
    for (Carrier r : {kUnit, kV1, kV2}) {
      // The seed differs for each pair of carriers, so data from another round cannot pass for
      // this one.
      auto data = Pattern(300, uint8_t(w * 16 + r));
      ASSERT_EQ(write(w, at, data), 0u) << w;
      std::vector<uint8_t> back(data.size());
      ASSERT_EQ(read(r, at, back), 0u) << r;
      EXPECT_EQ(back, data) << "written over " << w << ", read over " << r;
      // Each round needs blank flash, because nothing is erased in between and programming can
      // only clear bits.
      at += 0x1000;
    }
  }
  // ReadCode sees the storage too.
  std::vector<uint8_t> code(4);
  ASSERT_EQ(host->Read(kClassSystem, kOpReadCode, 0x10F80, code), 0u);
  // The first round wrote over the unit and read over the unit, which gives seed 0 at 0x10F80.
  EXPECT_EQ(code, Pattern(4, 0));
}

TEST_F(SimControllerTest, ProgrammingOnlyClearsBitsAndEraseSetsFF) {
  ASSERT_EQ(host->Write(kClassStorage, kOpSfWrite, 0x2000, {0xF0, 0x3C}), 0u);
  // Programming ANDs new data into old: 0xF0 with 0x0F leaves 0x00, and 0x3C with 0xFF stays 0x3C.
  ASSERT_EQ(host->Write(kClassStorage, kOpSfWrite, 0x2000, {0x0F, 0xFF}), 0u);
  std::vector<uint8_t> b(2);
  ASSERT_EQ(host->Read(kClassStorage, kOpSfRead, 0x2000, b), 0u);
  EXPECT_EQ(b, (std::vector<uint8_t>{0x00, 0x3C}));

  // A marker in another sector, which must survive the sector erase.
  ASSERT_EQ(host->Write(kClassStorage, kOpSfWrite, 0x3000, {0x00}), 0u);
  // A sector erase clears only its own sector (the address inside it is enough).
  ASSERT_EQ(host->SetCmd(kClassStorage, kOpSfEraseSector, 0x2010), 0u);
  ASSERT_EQ(host->Read(kClassStorage, kOpSfRead, 0x2000, b), 0u);
  EXPECT_EQ(b, (std::vector<uint8_t>{0xFF, 0xFF}));
  std::vector<uint8_t> one(1);
  ASSERT_EQ(host->Read(kClassStorage, kOpSfRead, 0x3000, one), 0u);
  EXPECT_EQ(one[0], 0x00);

  uint64_t before = clock.NowUs();
  ASSERT_EQ(host->SetCmd(kClassStorage, kOpSfEraseChip), 0u);
  // A lower bound only, because the transfer itself also takes time on the clock.
  EXPECT_GE(clock.NowUs() - before, CSimSpiFlashTiming{}.chipEraseUs)
      << "the erase command answers when the erase is done";
  std::vector<uint8_t> all(flash->Size());
  flash->Peek(0, all);
  EXPECT_EQ(all, std::vector<uint8_t>(flash->Size(), 0xFF));
}

// The host's protection sequence: WP# is driven low through GPIO, then 0x8C locks the status
// register and protects every block; lifting WP# lets 0x00 unprotect again.
TEST_F(SimControllerTest, ProtectionBlocksWritesUntilLifted) {
  // Bit 0 at 0xFEA0 enables the pin and bit 0 at 0xFEA6 sets its level, where 0 asserts WP#. A
  // failed ASSERT leaves the lambda only, not the test.
  auto setGpio = [&](uint8_t enable, uint8_t level) {
    ASSERT_EQ(host->Write(kClassSystem, kOpWriteMem, 0xFEA0, {enable}), 0u);
    ASSERT_EQ(host->Write(kClassSystem, kOpWriteMem, 0xFEA6, {level}), 0u);
  };
  // Uses EXPECT because ASSERT needs a function that returns void.
  auto readSr = [&] {
    std::vector<uint8_t> sr(1);
    EXPECT_EQ(host->Read(kClassStorage, kOpSfReadSr, 0, sr), 0u);
    return sr[0];
  };
  ASSERT_EQ(host->Write(kClassStorage, kOpSfWrite, 0x100, {0x12}), 0u);
  setGpio(0x01, 0x00);
  ASSERT_EQ(host->Write(kClassStorage, kOpSfWriteSr, 0, {0x8C}), 0u);
  EXPECT_EQ(readSr() & 0x01, 0x01) << "write-in-progress right after the status write";
  // The new value can be read without the busy bit only after the status write time has passed.
  clock.AdvanceUs(CSimSpiFlashTiming{}.statusWriteUs);
  EXPECT_EQ(readSr(), 0x8C);

  // Everything the part is asked to do now is ignored, though each command completes.
  EXPECT_EQ(host->Write(kClassStorage, kOpSfWrite, 0x100, {0x00}), 0u);
  EXPECT_EQ(host->SetCmd(kClassStorage, kOpSfEraseChip), 0u);
  EXPECT_EQ(host->SetCmd(kClassStorage, kOpSfEraseSector, 0), 0u);
  EXPECT_EQ(host->Write(kClassStorage, kOpSfWriteSr, 0, {0x00}), 0u);
  // Long enough for a status write to finish, so the old value proves refusal and not just delay.
  clock.AdvanceUs(10'000);
  EXPECT_EQ(readSr(), 0x8C) << "the status register is locked while WP# is asserted";
  std::vector<uint8_t> b(1);
  ASSERT_EQ(host->Read(kClassStorage, kOpSfRead, 0x100, b), 0u);
  EXPECT_EQ(b[0], 0x12);

  // Same pin, now driven high; the status write refused above is repeated unchanged and takes
  // effect.
  setGpio(0x01, 0x01);
  ASSERT_EQ(host->Write(kClassStorage, kOpSfWriteSr, 0, {0x00}), 0u);
  clock.AdvanceUs(10'000);
  EXPECT_EQ(readSr(), 0x00);
  ASSERT_EQ(host->Write(kClassStorage, kOpSfWrite, 0x100, {0x00}), 0u);
  ASSERT_EQ(host->Read(kClassStorage, kOpSfRead, 0x100, b), 0u);
  EXPECT_EQ(b[0], 0x00);
}

TEST_F(SimControllerTest, QualificationAnswersTheBrand) {
  std::vector<uint8_t> q(8);
  ASSERT_EQ(host->Read(kClassSystem, kOpDevQualify, 0, q), 0u);
  EXPECT_EQ(q, std::vector<uint8_t>(kQualificationText.begin(), kQualificationText.end()));

  CSimControllerConfig other;
  // The answer is 8 bytes long, so a shorter name is filled up with zeros.
  other.qualificationText = {'O', 'T', 'H', 'E', 'R', 0, 0, 0};
  Make(other);
  ASSERT_EQ(host->Read(kClassSystem, kOpDevQualify, 0, q), 0u);
  EXPECT_EQ(q[0], 'O');
}

TEST_F(SimControllerTest, StatusRecordShowsModeIdentityAndInterfaceText) {
  auto rom = StatusRecord();
  ASSERT_EQ(rom.size(), 104u);
  EXPECT_EQ(controller->CodeMode(), SimCodeMode::kRom) << "a blank flash boots no code";
  EXPECT_EQ(Mode(rom), 0);
  EXPECT_EQ(std::vector<uint8_t>(rom.begin() + 24, rom.begin() + 32),
            std::vector<uint8_t>(kQualificationText.begin(), kQualificationText.end()))
      << "a controller with second-generation requests names its maker in block 3";
  // The second-generation request takes the block number in wValue and must agree with the
  // extension unit.
  std::vector<uint8_t> viaV2(8);
  ASSERT_EQ(host->Vendor(0xC0, 0x07, 3, 0, viaV2), 0u);
  EXPECT_EQ(viaV2, std::vector<uint8_t>(rom.begin() + 24, rom.begin() + 32));

  CSimControllerConfig bridge;
  // A configured interface text takes the place of the maker's name in block 3.
  bridge.interfaceModeText = {'M', 'I', 'P', 'I', ' ', 'I', 'O', 0};
  Make(bridge);
  WriteTagDirectly();
  controller->Unplug();  // a power cycle: the boot code now finds the tag
  controller->Plug();
  Reopen();
  auto cache = StatusRecord();
  EXPECT_EQ(Mode(cache), 1) << "valid code in storage boots into cache mode";
  // Seven characters are compared, which leaves out the closing zero of the block.
  EXPECT_EQ(std::string(cache.begin() + 24, cache.begin() + 31), "MIPI IO");
  EXPECT_EQ(cache[64] >> 4, 1) << "version format";

  CSimControllerConfig second;
  second.codeInSecondBlock = true;
  second.codeVersionFormat = 2;
  Make(second);
  // Forces the mode without a tag in storage or a reboot.
  controller->SetCodeMode(SimCodeMode::kCache);
  auto r = StatusRecord();
  EXPECT_EQ(Mode(r), 1);
  // High nibble 2 is the configured version format, low nibble 1 is cache mode.
  EXPECT_EQ(r[72], 0x21) << "the second block is the active one";

  // A second-generation request may read several blocks at once.
  std::vector<uint8_t> all(96);
  ASSERT_EQ(host->Vendor(0xC0, 0x07, 0, 0, all), 0u);
  EXPECT_EQ(all, std::vector<uint8_t>(r.begin(), r.begin() + 96));

  // Block 13 lies beyond the 104 bytes.
  std::vector<uint8_t> b(8);
  EXPECT_EQ(host->Read(kClassSystem, kOpGetDevStatus, 13, b), kSysGenFailure);
  EXPECT_EQ(host->Status()[0], kStsErrOutRange);
}

// Each reset command makes the device leave the bus; it comes back as a new device whose
// mode depends on the command and the tag in storage.
TEST_F(SimControllerTest, ResetsSwitchBetweenRomAndStoredCode) {
  // Records the order of bus events, so that a missing, doubled or early one shows up.
  struct Listener : ISimBusListener {
    std::vector<std::string> events;
    void OnLeaveBus() override { events.push_back("leave"); }
    void OnReturnToBus() override { events.push_back("return"); }
  } listener;
  controller->SetBusListener(&listener);
  WriteTagDirectly();

  // One way of asking for a reset and the mode expected afterwards. The first-generation request
  // carries the opcode in wIndex, the extension unit carries it in the command block.
  struct Step {
    const char* what;
    uint8_t bmRequestType, bRequest;  // 0: the command block on the extension unit
    uint8_t opcode;
    uint16_t wIndex;
    SimCodeMode after;
  };
  // The order matters: the blank part booted into ROM, and each step moves to the other mode, so
  // none can pass by leaving the mode as it was.
  const Step steps[] = {
      {"ResetToRom boots the tagged code", 0, 0, kOpResetToRom, 0, SimCodeMode::kCache},
      {"ResetToUpdateFW enters ROM", 0, 0, kOpResetToUpdateFW, 0, SimCodeMode::kRom},
      {"V2 ResetToNewCode", 0x40, 0x21, 0, 0, SimCodeMode::kCache},
      {"V1 ResetToUpdateFW", 0x40, 0x01, 0, kOpResetToUpdateFW, SimCodeMode::kRom},
      {"V1 ResetToRom", 0x40, 0x01, 0, kOpResetToRom, SimCodeMode::kCache},
  };
  for (const Step& s : steps) {
    listener.events.clear();
    std::vector<uint8_t> none;
    uint32_t e = s.bRequest ? host->Vendor(s.bmRequestType, s.bRequest, 6, s.wIndex, none)
                            : host->SetCmd(kClassSystem, s.opcode, 6);
    ASSERT_EQ(e, 0u) << s.what;
    std::vector<uint8_t> b(2);
    // The handle is dead as soon as the command is answered, while the listener hears of the leave
    // only later: nothing by 49 ms, the leave by 50 ms.
    EXPECT_EQ(host->Read(kClassSystem, kOpReadMem, 0xFE21, b), kSysDeviceNotConnected) << s.what;
    clock.AdvanceUs(49'000);
    EXPECT_TRUE(listener.events.empty());
    clock.AdvanceUs(1'000);
    EXPECT_EQ(listener.events, std::vector<std::string>{"leave"});
    // The return falls within these 800 ms.
    clock.AdvanceUs(800'000);
    EXPECT_EQ(listener.events, (std::vector<std::string>{"leave", "return"}));
    EXPECT_EQ(host->Read(kClassSystem, kOpReadMem, 0xFE21, b), kSysDeviceNotConnected)
        << "the old handle stays dead";
    Reopen();
    EXPECT_EQ(host->Read(kClassSystem, kOpReadMem, 0xFE21, b), 0u) << s.what;
    EXPECT_EQ(controller->CodeMode(), s.after) << s.what;
  }
}

// The ROM code and the vendor code may present different identities; the vendor code's comes
// from the stored image, as the station's reader finds it there.
TEST_F(SimControllerTest, RunningCodePresentsTheIdentityItsImageCarries) {
  CSimControllerConfig config;
  // Gives the ROM product id 0x0001, to be told apart from the default 0x7372 that the vendor
  // code's identity keeps.
  config.romIdentity = CSimUsbIdentity{};
  config.romIdentity->productId = 0x0001;
  Make(config);
  // Derives the identity from the stored image. Erased flash reads 0xFF, and then no identity is
  // returned; otherwise the six bytes at 0x100 become the manufacturer and the other fields keep
  // their defaults.
  controller->SetBootIdentity([](const ISimCodeStorage& storage) {
    std::optional<CSimUsbIdentity> id;
    uint8_t text[6];
    storage.Peek(0x100, text);
    if (text[0] != 0xFF) {
      id.emplace();
      id->manufacturer.assign(text, text + 6);
    }
    return id;
  });
  // Standard request 6 with wValue 0x0100 fetches the 18-byte device descriptor. The product id
  // sits at bytes 10 and 11, low byte first.
  auto productId = [&] {
    std::vector<uint8_t> d(18);
    EXPECT_EQ(device->ControlTransfer(0x80, 6, 0x0100, 0, d.data(), 18, 5000).error, 0u);
    return d[10] | d[11] << 8;
  };
  EXPECT_EQ(productId(), 0x0001);

  ASSERT_EQ(host->Write(kClassStorage, kOpSfWrite, 0x100, {'S', 'N', '0', '0', '4', '2'}), 0u);
  WriteTagDirectly();
  ASSERT_EQ(host->SetCmd(kClassSystem, kOpResetToRom), 0u);
  // One second covers both the leave and the return, after which a new handle can be opened.
  clock.AdvanceUs(1'000'000);
  Reopen();
  EXPECT_EQ(productId(), 0x7372);
  std::vector<uint8_t> s(64);
  // wValue 0x0301 asks for string 1, here the manufacturer, and 0x0409 is the language, US
  // English.
  auto r = device->ControlTransfer(0x80, 6, 0x0301, 0x0409, s.data(), 64, 5000);
  ASSERT_EQ(r.error, 0u);
  std::string text;
  // Skips the length and type bytes, then takes the low byte of each UTF-16 unit. Six characters
  // make a descriptor of 14 bytes.
  for (uint32_t i = 2; i < r.transferred; i += 2) text += char(s[i]);
  EXPECT_EQ(text, "SN0042");
}

// The bus may ask the controller about the device while it hears of a leave or a return.
TEST_F(SimControllerTest, BusHearsOfChangesOutsideTheControllersLock) {
  struct Listener : ISimBusListener {
    CSimController* controller;
    int answered = 0;
    void Ask() {
      // Another thread asks, as a bus thread would; it only gets in when no lock is held.
      auto asked = std::async(std::launch::async, [this] { return controller->IsOnBus(); });
      if (asked.wait_for(std::chrono::seconds(5)) == std::future_status::ready) ++answered;
    }
    void OnLeaveBus() override { Ask(); }
    void OnReturnToBus() override { Ask(); }
  } listener;
  listener.controller = controller.get();
  controller->SetBusListener(&listener);
  ASSERT_EQ(host->SetCmd(kClassSystem, kOpResetToUpdateFW, 0), 0u);
  clock.AdvanceUs(1'000'000);
  CSimFault unplug;
  unplug.unplug = true;
  // The reset ended the former handle; without a live one the read below would fail before it
  // could set off the fault.
  Reopen();
  controller->InjectFault(unplug);
  std::vector<uint8_t> b(2);
  EXPECT_EQ(host->Read(kClassSystem, kOpReadMem, 0xFE21, b), kSysDeviceNotConnected);
  controller->Plug();
  controller->Unplug();
  // Leave and return from the reset, leave from the fault, return from Plug and leave from Unplug
  // make five.
  EXPECT_EQ(listener.answered, 5);
  // The listener lives on this test's stack, so the controller must let go of it first.
  controller->SetBusListener(nullptr);
}

// The long I2C transfers reach whatever is attached at their slave address.
TEST_F(SimControllerTest, LongI2cTransfersReachTheAttachedTarget) {
  // A register file that accepts any register. Unwritten registers read as 0, and the 16-bit
  // register number wraps from 0xFFFF to 0.
  struct Target : ISimI2cTarget {
    std::map<uint16_t, uint8_t> regs;
    bool ReadRegisters(uint16_t reg, std::span<uint8_t> out) override {
      for (size_t i = 0; i < out.size(); ++i) out[i] = regs[uint16_t(reg + i)];
      return true;
    }
    bool WriteRegisters(uint16_t reg, std::span<const uint8_t> in) override {
      for (size_t i = 0; i < in.size(); ++i) regs[uint16_t(reg + i)] = in[i];
      return true;
    }
  } bridge;
  controller->AttachI2cTarget(0x78, &bridge);
  // Extension unit: address = register, address high = slave.
  ASSERT_EQ(host->Write(kClassSystem, kOpI2CLongWrite, 0x78'1D00, {1, 2, 3}), 0u);
  EXPECT_EQ(bridge.regs[0x1D01], 2);
  std::vector<uint8_t> back(3);
  ASSERT_EQ(host->Read(kClassSystem, kOpI2CLongRead, 0x78'1D00, back), 0u);
  EXPECT_EQ(back, (std::vector<uint8_t>{1, 2, 3}));
  // First-generation requests: wValue = slave, wIndex = register.
  std::vector<uint8_t> more = {9, 8};
  ASSERT_EQ(host->Vendor(0x40, 0x45, 0x78, 0x0200, more), 0u);
  std::vector<uint8_t> v1(2);
  ASSERT_EQ(host->Vendor(0xC0, 0x44, 0x78, 0x0200, v1), 0u);
  EXPECT_EQ(v1, more);
  // Nobody answers at another address.
  EXPECT_EQ(host->Read(kClassSystem, kOpI2CLongRead, 0x20'0000, back), kSysGenFailure);
  EXPECT_EQ(host->Status()[0], kStsHwErr);
}

// Wrong commands stall and leave the controller's reason in the status block until the
// status-clear command.
TEST_F(SimControllerTest, WrongCommandsAnswerTheirStatusCodes) {
  // One wrong exchange: send returns the result of its last transfer, and status is the first
  // status byte expected after it.
  struct Case {
    const char* what;
    std::function<uint32_t(CSimTestHost&)> send;
    uint8_t status;
  };
  std::vector<uint8_t> eight(8);
  // The range cases only just overrun: 0xFFF0 plus 0x20 ends at 0x10010, past the 64 KB of memory.
  // The cases share one controller, so each relies on the clear in the loop to end a phase left
  // open before it.
  const Case cases[] = {
      {"unknown class", [](CSimTestHost& h) { return h.SetCmd(0x05, 0x01); }, kStsUnknownCmd},
      {"unknown opcode", [](CSimTestHost& h) { return h.SetCmd(kClassSystem, 0x3F); },
       kStsUnknownSubCmd},
      {"memory read past 64 KB",
       [](CSimTestHost& h) { return h.SetCmd(kClassSystem, kOpReadMem, 0xFFF0, 0x20); },
       kStsErrOutRange},
      {"flash read past the part",
       [](CSimTestHost& h) { return h.SetCmd(kClassStorage, kOpSfRead, 0x1FFFF, 2); },
       kStsErrOutRange},
      {"status register read of 2 bytes",
       [](CSimTestHost& h) { return h.SetCmd(kClassStorage, kOpSfReadSr, 0, 2); }, kStsErrLen},
      {"data control size beyond 1024",
       [](CSimTestHost& h) { return h.SetCmd(kClassSystem, kOpChangeDataControlSize, 0, 2048); },
       kStsErrLen},
      {"data read with no phase open",
       [&](CSimTestHost& h) { return h.Unit(kUvcGetCur, kSelectorData, eight.data(), 8); },
       kStsErrDir},
      {"data written into a read phase",
       [&](CSimTestHost& h) {
         // Opens a 16-byte read phase; the block sent next then goes in the wrong direction.
         h.SetCmd(kClassSystem, kOpReadMem, 0, 16);
         return h.Unit(kUvcSetCur, kSelectorData, eight.data(), 8);
       },
       kStsErrDir},
      {"a command while a phase is open",
       [](CSimTestHost& h) {
         // Opens a write phase and sends no data, so the next command arrives too early.
         h.SetCmd(kClassSystem, kOpWriteMem, 0, 16);
         return h.SetCmd(kClassSystem, kOpReadMem, 0, 2);
       },
       kStsNotFinish},
      {"an EEPROM command with a flash fitted",
       [](CSimTestHost& h) { return h.SetCmd(kClassStorage, kOpEep16Read, 0, 8); }, kStsHwErr},
      {"a sensor command with no sensor",
       [](CSimTestHost& h) { return h.SetCmd(kClassSystem, kOpI2CReadReg, 0x10, 2); }, kStsHwErr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.send(*host), kSysGenFailure) << c.what;
    EXPECT_EQ(host->Status()[0], c.status) << c.what;
    ASSERT_EQ(host->ClearStatus(), 0u);
    EXPECT_EQ(host->Status()[0], kStsCmd) << c.what;
    // After the clear the unit takes commands again.
    std::vector<uint8_t> b(2);
    // An ordinary read shows that the clear also closed any open phase, not just the status code.
    EXPECT_EQ(host->Read(kClassSystem, kOpReadMem, 0xFE21, b), 0u) << c.what;
    EXPECT_EQ(host->Status()[0], kStsRetNoErr);
  }
}

TEST_F(SimControllerTest, StuckWriteInProgressFailsStorageCommandsWithHardwareError) {
  flash->SetStuckBusy(true);
  std::vector<uint8_t> sr(1);
  // The status register can still be read while the part is busy; only commands that wait for it
  // to become ready run into the time-out.
  ASSERT_EQ(host->Read(kClassStorage, kOpSfReadSr, 0, sr), 0u);
  EXPECT_EQ(sr[0] & 1, 1);
  uint64_t before = clock.NowUs();
  EXPECT_EQ(host->SetCmd(kClassStorage, kOpSfEraseChip), kSysGenFailure);
  EXPECT_EQ(host->Status()[0], kStsHwErr);
  EXPECT_GE(clock.NowUs() - before, controller->Config().storageBusyTimeoutUs);
}

// The data control size starts at the configured value, follows the size command, and
// every data block must have exactly that size.
TEST_F(SimControllerTest, DataControlSizeFollowsTheSizeCommand) {
  // Asks for a control's length, which comes as two bytes with the low one first: 64 arrives as
  // 0x40, 0x00.
  auto getLen = [&](uint8_t selector) {
    uint8_t len[2] = {};
    EXPECT_EQ(host->Unit(kUvcGetLen, selector, len, 2), 0u);
    return len[0] | len[1] << 8;
  };
  EXPECT_EQ(getLen(kSelectorCommand), 8);
  EXPECT_EQ(getLen(kSelectorData), 8);
  ASSERT_EQ(host->SetCmd(kClassSystem, kOpChangeDataControlSize, 0, 64), 0u);
  EXPECT_EQ(getLen(kSelectorData), 64);

  const auto data = Pattern(100, 1);
  // The host has to cut its data to the new size, as blocks of 8 would now be refused. 100 bytes
  // go out as two blocks, the second holding 36.
  host->blockSize = 64;
  ASSERT_EQ(host->Write(kClassSystem, kOpWriteMem, 0x4000, data), 0u);
  std::vector<uint8_t> back(100);
  ASSERT_EQ(host->Read(kClassSystem, kOpReadMem, 0x4000, back), 0u);
  EXPECT_EQ(back, data);

  // The last block of a read is padded with zeros.
  ASSERT_EQ(host->SetCmd(kClassSystem, kOpReadMem, 0x4000, 20), 0u);
  // Filled with 0xEE so that the 44 zeros after the 20 data bytes can only come from the
  // controller.
  std::vector<uint8_t> block(64, 0xEE);
  ASSERT_EQ(host->Unit(kUvcGetCur, kSelectorData, block.data(), 64), 0u);
  EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 20),
            std::vector<uint8_t>(data.begin(), data.begin() + 20));
  EXPECT_EQ(std::vector<uint8_t>(block.begin() + 20, block.end()), std::vector<uint8_t>(44, 0));
  EXPECT_EQ(host->Status()[0], kStsRetNoErr);

  // An 8-byte block no longer fits the control.
  ASSERT_EQ(host->SetCmd(kClassSystem, kOpReadMem, 0x4000, 8), 0u);
  EXPECT_EQ(host->Unit(kUvcGetCur, kSelectorData, block.data(), 8), kSysGenFailure);
  EXPECT_EQ(host->Status()[0], kStsDataIn) << "a wrong-size request never reaches the protocol";

  CSimControllerConfig config;
  config.dataControlSize = 64;
  // Also drops the read phase left open by the refused block.
  Make(config);
  EXPECT_EQ(getLen(kSelectorData), 64);
}

// Through the camera driver the unit's lengths are learnt once, so a size change the driver
// did not see makes every data query of the new size fail.
TEST_F(SimControllerTest, CameraStackKeepsTheDataLengthItFirstLearnt) {
  CSimExtensionUnitControl xu(*controller);
  // Class, opcode, address with the low byte first, then the length: two bytes from 0xFE21.
  uint8_t block[8] = {kClassSystem, kOpReadMem, 0x21, 0xFE, 2, 0, 0, 0};
  ASSERT_EQ(xu.Query(4, kSelectorCommand, kUvcSetCur, block, 8).error, 0u);
  uint8_t data[64] = {};
  // This first data query is where the driver learns a length of 8 for the control.
  ASSERT_EQ(xu.Query(4, kSelectorData, kUvcGetCur, data, 8).error, 0u);
  EXPECT_EQ(data[0], controller->Config().family->idByte0);
  // The same query to unit 5 is refused, because the controller's unit is number 4.
  EXPECT_EQ(xu.Query(5, kSelectorData, kUvcGetCur, data, 8).error, kSysInvalidParameter);

  uint8_t size[8] = {kClassSystem, kOpChangeDataControlSize, 0, 0, 64, 0, 0, 0};
  ASSERT_EQ(xu.Query(4, kSelectorCommand, kUvcSetCur, size, 8).error, 0u);
  uint8_t len[2] = {};
  // The controller already reports 64, but asking for the length does not refresh what the driver
  // keeps.
  ASSERT_EQ(xu.Query(4, kSelectorData, kUvcGetLen, len, 2).error, 0u);
  EXPECT_EQ(len[0], 64);
  ASSERT_EQ(xu.Query(4, kSelectorCommand, kUvcSetCur, block, 8).error, 0u);
  // Both sizes fail, each at a different place: 64 bytes exceed the 8 the driver remembers, while
  // 8 bytes pass the driver and are refused by the controller, which now wants 64.
  EXPECT_EQ(xu.Query(4, kSelectorData, kUvcGetCur, data, 64).error, kSysInsufficientBuffer);
  EXPECT_EQ(xu.Query(4, kSelectorData, kUvcGetCur, data, 8).error, kSysGenFailure);

  controller->Unplug();
  EXPECT_EQ(xu.Query(4, kSelectorCommand, kUvcGetCur, block, 8).error, kSysDeviceNotConnected);
}

TEST_F(SimControllerTest, InjectedFaultsFailTheChosenTransfersOnly) {
  std::vector<uint8_t> b(2);
  // The second ReadMem command fails; the controller never sees it.
  CSimFault fault;
  fault.match = SimMatchCommand(kClassSystem, kOpReadMem);
  // Lets one matching command through, so the fault strikes the second.
  fault.skip = 1;
  fault.error = kSysSemTimeout;
  controller->InjectFault(fault);
  EXPECT_EQ(host->Read(kClassSystem, kOpReadMem, 0xFE21, b), 0u);
  // Opens a write phase as a marker: had the failing read command reached the controller, the
  // status would no longer be kStsDataOut.
  ASSERT_EQ(host->SetCmd(kClassSystem, kOpWriteMem, 0x10, 8), 0u);
  EXPECT_EQ(host->Status()[0], kStsDataOut);
  uint64_t before = clock.NowUs();
  EXPECT_EQ(host->Read(kClassSystem, kOpReadMem, 0xFE21, b), kSysSemTimeout);
  EXPECT_EQ(clock.NowUs() - before, 5'000'000u) << "a timed-out request takes its time-out";
  EXPECT_EQ(host->Status()[0], kStsDataOut) << "a lost transfer changes nothing";
  ASSERT_EQ(host->ClearStatus(), 0u);
  EXPECT_EQ(host->Read(kClassSystem, kOpReadMem, 0xFE21, b), 0u) << "the fault is spent";

  // NOT_READY for the next two transfers of any kind.
  controller->AnswerNotReady(2);
  std::vector<uint8_t> dev(18);
  EXPECT_EQ(device->ControlTransfer(0x80, 6, 0x0100, 0, dev.data(), 18, 5000).error, kSysNotReady);
  EXPECT_EQ(device->ControlTransfer(0x80, 6, 0x0100, 0, dev.data(), 18, 5000).error, kSysNotReady);
  EXPECT_EQ(device->ControlTransfer(0x80, 6, 0x0100, 0, dev.data(), 18, 5000).error, 0u);

  // The device vanishes at the first data block of a flash write, and stays gone.
  CSimFault unplug;
  // The command itself gets through, and the device goes at the first block that follows it.
  unplug.match = SimMatchDataControl();
  unplug.unplug = true;
  controller->InjectFault(unplug);
  EXPECT_EQ(host->Write(kClassStorage, kOpSfWrite, 0, Pattern(16, 0)), kSysDeviceNotConnected);
  EXPECT_FALSE(controller->IsOnBus());
  EXPECT_EQ(device->ControlTransfer(0x80, 6, 0x0100, 0, dev.data(), 18, 5000).error,
            kSysDeviceNotConnected);
  EXPECT_EQ(device->ClaimInterface(0), kSysDeviceNotConnected);
  controller->Plug();
  // Plugging the device in again does not revive the old handle.
  EXPECT_EQ(device->ControlTransfer(0x80, 6, 0x0100, 0, dev.data(), 18, 5000).error,
            kSysDeviceNotConnected);
  Reopen();
  EXPECT_EQ(device->ControlTransfer(0x80, 6, 0x0100, 0, dev.data(), 18, 5000).error, 0u);
  std::vector<uint8_t> head(16);
  flash->Peek(0, head);
  EXPECT_EQ(head, std::vector<uint8_t>(16, 0xFF)) << "nothing of the interrupted write landed";
}

TEST_F(SimControllerTest, EveryTransferTakesItsLatencyOnTheVirtualClock) {
  std::vector<uint8_t> dev(18);
  uint64_t t0 = clock.NowUs();
  device->ControlTransfer(0x80, 6, 0x0100, 0, dev.data(), 18, 5000);
  // 250 microseconds is the latency of one transfer when none has been set.
  EXPECT_EQ(clock.NowUs() - t0, 250u);
  controller->SetTransferLatencyUs(1000);
  std::vector<uint8_t> b(16);
  t0 = clock.NowUs();
  ASSERT_EQ(host->Read(kClassSystem, kOpReadMem, 0, b), 0u);  // command and two blocks
  // 16 bytes in blocks of 8 take two transfers after the command, so three at 1000 microseconds
  // each.
  EXPECT_EQ(clock.NowUs() - t0, 3000u);
  controller->SetTransferLatency(
      [](const CSimTransfer& t) { return t.IsVendorRequest() ? 2000u : 100u; });
  t0 = clock.NowUs();
  ASSERT_EQ(host->V2(0xC0, 0x25, 0, b), 0u);
  // The vendor request carries all 16 bytes in a single transfer, so the 2000 is charged once.
  EXPECT_EQ(clock.NowUs() - t0, 2000u);
}

// The requests that need no model of their own answer as a controller does, so a host's probe
// and the camera-feature commands run.
TEST_F(SimControllerTest, ProbeRequestsAndFeatureSettingsAnswer) {
  std::vector<uint8_t> one(1);
  EXPECT_EQ(host->Vendor(0x40, 0x06, 0, 0, one), 0u) << "first-generation probe";
  EXPECT_EQ(host->Vendor(0xC0, 0x06, 0, 0, one), 0u);
  EXPECT_EQ(host->Vendor(0xC0, 0x99, 0, 0, one), kSysGenFailure);

  CSimControllerConfig onlyV1;
  // Without second-generation requests the block request fails, the first-generation probe still
  // answers, and block 3 of the status record is zeros instead of the maker's name.
  onlyV1.vendorRequestsV2 = false;
  Make(onlyV1);
  std::vector<uint8_t> eight(8);
  EXPECT_EQ(host->Vendor(0xC0, 0x07, 3, 0, eight), kSysGenFailure);
  EXPECT_EQ(host->Vendor(0x40, 0x06, 0, 0, one), 0u);
  auto record = StatusRecord();
  EXPECT_EQ(std::vector<uint8_t>(record.begin() + 24, record.begin() + 32),
            std::vector<uint8_t>(8, 0));

  // A setting reads back through its matching query.
  ASSERT_EQ(host->Write(0x03, 0xA4, 0, {1, 2, 3, 4}), 0u);  // H.264 bit rate
  std::vector<uint8_t> rate(4);
  ASSERT_EQ(host->Read(0x03, 0xE4, 0, rate), 0u);
  EXPECT_EQ(rate, (std::vector<uint8_t>{1, 2, 3, 4}));
}

}  // namespace
