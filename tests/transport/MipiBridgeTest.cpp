/*
 * Drives the KvCam_Bridge calls of CKvCam, and a few waits of CMipiVendorCmd, against a simulated
 * bridge. A fresh CMipiTestBench opens the camera; the test then sets up held states or faults
 * through the bench, makes its calls, and compares the results with the simulator's log of
 * commands and mailboxes. The two interfaces report success in opposite ways: KvCam_ commands and
 * waits answer 1, CMipiVendorCmd calls answer 0. Section writes return before their outcome is
 * known, so a write sequence has to end with KvCam_BridgeSPI_SF_WriteFinish. Time limits are
 * measured on the bench's clock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "image/Crc32.h"
#include "tests/transport/MipiTestBench.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One row of the table test. run has to size its Bytes argument itself, because the camera call
// fills it through a raw pointer. expected is called after run and gets the same bridge, so it can
// work out the answer from the flash contents.
struct CEntryCase {
  const char* name;
  std::function<int(CKvCam&, Bytes&)> run;
  std::vector<Bytes> commands;                     // as the bridge took them
  std::function<Bytes(CSimMipiBridge&)> expected;  // the answer; empty function: none
};

// In the flash rows bytes 2 to 7 carry length and address, high parts first: byte 2 holds the
// length above bit 15, byte 3 the address above bit 15, bytes 4 and 5 the low half of the address,
// bytes 6 and 7 the low half of the length. Data to be written follows from byte 8 on.
TEST(MipiBridgeTest, EntryPointsSendTheirCommandsAndReadTheirAnswers) {
  const std::vector<CEntryCase> cases = {
      {"reset to update code",
       [](CKvCam& cam, Bytes&) { return cam.KvCam_BridgeResetToUpdateFW(3); },
       {{0x05, 0x07, 3, 0, 0, 0, 0, 0}},
       nullptr},
      {"reset to new code",
       [](CKvCam& cam, Bytes&) { return cam.KvCam_BridgeResetToNewCode(); },
       {{0x05, 0x08, 0, 0, 0, 0, 0, 0}},
       nullptr},
      {"flash read with a 17-bit address",
       [](CKvCam& cam, Bytes& a) {
         // 0x1ABCD - 0xAB00 is 0x100CD, so byte 3 carries the 1 and bytes 4 and 5 carry 0x00CD.
         // The length 0x100 becomes 0x01, 0x00.
         a.resize(0x100);
         return cam.KvCam_BridgeSPI_SF_Read(0x1ABCD - 0xAB00, 0x100, a.data());
       },
       {{0x01, 0x82, 0, 1, 0x00, 0xCD, 0x01, 0x00}},
       [](CSimMipiBridge& b) {
         Bytes d(0x100);
         b.Flash().Peek(0x100CD, d);
         return d;
       }},
      {"flash CRC with an 18-bit length",
       [](CKvCam& cam, Bytes& a) {
         // The length 0x10010 is too big for bytes 6 and 7, which take 0x0010; the remaining 1
         // goes into byte 2. The answer is four bytes however long the checked range is.
         a.resize(4);
         return cam.KvCam_BridgeSPI_SF_ReadCRC(0x100, 0x10010, a.data());
       },
       {{0x01, 0x8A, 1, 0, 0x01, 0x00, 0x00, 0x10}},
       [](CSimMipiBridge& b) {
         Bytes d(0x10010);
         b.Flash().Peek(0x100, d);
         uint32_t crc = Crc32(d.data(), d.size(), 0);
         // The checksum is expected high byte first; the shifts give that order whatever the
         // host's own byte order is.
         return Bytes{uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
       }},
      {"status register read",
       [](CKvCam& cam, Bytes& a) {
         a.resize(1);
         return cam.KvCam_BridgeSPI_SF_ReadSr(a.data());
       },
       {{0x01, 0x86, 0, 0, 0, 0, 0, 0x01}},
       [](CSimMipiBridge&) { return Bytes{0x0C}; }},
      {"status register write",
       [](CKvCam& cam, Bytes&) { return cam.KvCam_BridgeSPI_SF_WriteSr(0x8C); },
       {{0x01, 0xC6, 0, 0, 0, 0, 0, 0x01, 0x8C}},
       nullptr},
      {"chip erase",
       [](CKvCam& cam, Bytes&) { return cam.KvCam_BridgeSPI_SF_EraseChip(); },
       {{0x01, 0x07, 0, 0, 0, 0, 0, 0}},
       nullptr},
      {"sector erase",
       [](CKvCam& cam, Bytes&) { return cam.KvCam_BridgeSPI_SF_EraseSector(0x12000); },
       {{0x01, 0x08, 0, 1, 0x20, 0x00, 0, 0}},
       nullptr},
      {"tag",
       [](CKvCam& cam, Bytes&) { return cam.KvCam_BridgeSPI_SF_WriteTag(); },
       {{0x01, 0x09, 0, 0, 0, 0, 0, 0}},
       nullptr},
      {"memory read",
       [](CKvCam& cam, Bytes& a) {
         // Memory commands have a shorter header: class, length, then the 16-bit address with its
         // high byte first. The table does not set the memory at 0xFE21, and the simulator is
         // expected to answer 0xFF there.
         a.resize(2);
         return cam.KvCam_BridgeReadMem(0xFE21, 2, a.data());
       },
       {{0x80, 2, 0xFE, 0x21}},
       [](CSimMipiBridge&) {
         return Bytes{0xFF, 0xFF};
       }},
      {"memory write",
       [](CKvCam& cam, Bytes&) {
         const uint8_t d[1] = {0x07};
         return cam.KvCam_BridgeWriteMem(0xFEA0, 1, d);
       },
       {{0x81, 1, 0xFE, 0xA0, 0x07}},
       nullptr},
      {"four status blocks",
       [](CKvCam& cam, Bytes& a) {
         // The 32 bytes are fetched with four commands of 8 bytes, the block index 0 to 3 in byte
         // 2, and must arrive joined in that order.
         a.resize(32);
         return cam.KvCam_BridgeGetDevStatus(a.data());
       },
       {{0x05, 0x84, 0, 0, 0, 0, 0, 0x08},
        {0x05, 0x84, 1, 0, 0, 0, 0, 0x08},
        {0x05, 0x84, 2, 0, 0, 0, 0, 0x08},
        {0x05, 0x84, 3, 0, 0, 0, 0, 0x08}},
       [](CSimMipiBridge&) {
         // The bench was built with a default configuration too, so this one holds the same status
         // blocks.
         CSimMipiBridgeConfig c;
         return Bytes(c.statusBlocks.begin(), c.statusBlocks.end());
       }},
  };
  for (const CEntryCase& c : cases) {
    SCOPED_TRACE(c.name);
    CMipiTestBench bench;
    ASSERT_TRUE(bench.opened);
    Bytes pattern(bench.bridge.Flash().Size());
    // The uint8_t counter wraps, so a flash address holds 7 plus its low byte: 0x100CD holds 0xD4.
    // The upper address bits do not show in the data; the comparison of the command bytes covers
    // them.
    std::iota(pattern.begin(), pattern.end(), uint8_t(7));
    bench.bridge.Flash().Poke(0, pattern);
    bench.bridge.Flash().SetStatusRegister(0x0C);
    Bytes answer;
    EXPECT_EQ(c.run(bench.bench.cam, answer), 1);
    // Compares the whole log, so a row also fails if opening the camera or the call itself sends
    // an extra command.
    EXPECT_EQ(bench.CommandBytes(), c.commands);
    if (c.expected) {
      EXPECT_EQ(answer, c.expected(bench.bridge));
    }
  }
}

// The rows fit a mode in the low bits for flag 0 and in bits 4 and 5 for flag 1. With 0xA1, flag 0
// gives 1, while flag 1 gives 2, since 0xA is binary 1010 and its low two bits are 10. 0xF3 with
// flag 1 gives 3 in the same way.
TEST(MipiBridgeTest, TheModeNibbleAndItsWaits) {
  struct Case {
    std::optional<uint8_t> held;
    int flag;
    int mode;
  } cases[] = {
      {0xA1, 1, 2}, {0xA1, 0, 1}, {0x52, 0, 2}, {0xF3, 1, 3}, {0x00, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(*c.held) << " flag " << c.flag);
    CMipiTestBench bench;
    CKvCam& cam = bench.bench.cam;
    bench.bridge.HoldMode(c.held);
    EXPECT_EQ(cam.KvCam_BridgeGetMode(c.flag), c.mode);
  }

  CMipiTestBench bench;
  CKvCam& cam = bench.bench.cam;
  ASSERT_EQ(cam.KvCam_BridgeResetToUpdateFW(0), 1);
  EXPECT_EQ(cam.KvCam_BridgeGetMode(0), 0);  // still booting
  EXPECT_EQ(cam.KvCam_BridgeWaitMode1(), 1);
  // A 7309 without valid code stays in its update code after a restart on new code.
  ASSERT_EQ(cam.KvCam_BridgeResetToNewCode(), 1);
  // The bridge keeps reporting mode 1, so the wait for mode 2 has to give up and answer 0; the
  // next line shows that the mode did not change.
  EXPECT_EQ(cam.KvCam_BridgeWaitMode2(), 0);
  EXPECT_EQ(cam.KvCam_BridgeGetMode(0), 1);
}

TEST(MipiBridgeTest, ThePipelinedWriteAlternatesTheMailboxes) {
  CMipiTestBench bench;
  CKvCam& cam = bench.bench.cam;
  ASSERT_EQ(cam.KvCam_BridgeSPI_SF_EraseChip(), 1);
  // The erase is already in the log, so its entries are cut off below before the mailboxes of the
  // writes are compared.
  const size_t before = bench.bridge.Commands().size();
  Bytes data(4 * 256);
  std::iota(data.begin(), data.end(), uint8_t(1));
  for (uint32_t section = 0; section < 4; ++section)
    ASSERT_EQ(cam.KvCam_BridgeSPI_SF_WriteSection(section * 256, 256, data.data() + section * 256),
              1);
  // Has to come before the flash is compared: a section write returns without confirming its own
  // outcome, and only this call waits for the last ones.
  EXPECT_EQ(cam.KvCam_BridgeSPI_SF_WriteFinish(), 1);

  std::vector<int> mailboxes = bench.Mailboxes();
  mailboxes.erase(mailboxes.begin(), mailboxes.begin() + long(before));
  EXPECT_EQ(mailboxes, (std::vector<int>{1, 2, 1, 2}));
  EXPECT_EQ(bench.bridge.Overruns(), 0u);
  const Bytes first = bench.bridge.Commands()[before].bytes;
  // The first eight bytes are the header, address 0 and length 0x0100; the section's data follows
  // them in the same command.
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 8), (Bytes{0x01, 0xC2, 0, 0, 0, 0, 0x01, 0x00}));
  Bytes flash(data.size());
  bench.bridge.Flash().Peek(0, flash);
  EXPECT_EQ(flash, data);
}

TEST(MipiBridgeTest, ABusyFirstMailboxLeavesTheWorkToTheSecond) {
  CMipiTestBench bench;
  CKvCam& cam = bench.bench.cam;
  // Status 0x01 marks mailbox 1 as busy for the whole test. Both commands must then go through
  // mailbox 2, one after the other, instead of alternating or waiting for mailbox 1.
  bench.bridge.HoldStatus(1, 0x01);
  uint8_t sr = 0;
  EXPECT_EQ(cam.KvCam_BridgeSPI_SF_ReadSr(&sr), 1);
  const uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_EQ(cam.KvCam_BridgeSPI_SF_WriteSection(0, 4, data), 1);
  EXPECT_EQ(bench.Mailboxes(), (std::vector<int>{2, 2}));
}

// A failed write shows up late: both section writes answer 1 even when the bridge fails one of
// them, and the finish is where the 0 appears. It has to ask both mailboxes, since a check of the
// last one used would miss a failure in mailbox 1.
TEST(MipiBridgeTest, TheFinishConfirmsEveryMailboxItUsed) {
  struct Case {
    const char* name;
    int failingMailbox;  // 0: none
    int result;
  } cases[] = {
      {"both writes went through", 0, 1},
      {"the first mailbox's last write failed", 1, 0},
      {"the second mailbox's last write failed", 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMipiTestBench bench;
    CKvCam& cam = bench.bench.cam;
    // The first section goes to mailbox 1, the second to mailbox 2.
    const uint32_t failing = c.failingMailbox == 1 ? 0 : 0x100;
    if (c.failingMailbox != 0) {
      // Picks the write to fail by its address, which stands for the mailbox because the sections
      // alternate. failing is captured by value, as the bench that keeps this function is
      // destroyed after the local variable.
      bench.bridge.FailCommands([failing](const CSimBridgeCommand& cmd) {
        return cmd.Opcode() == 0xC2 && cmd.SpiAddress() == failing;
      });
    }
    Bytes data(256, 0x5A);
    ASSERT_EQ(cam.KvCam_BridgeSPI_SF_WriteSection(0x000, 256, data.data()), 1);
    ASSERT_EQ(cam.KvCam_BridgeSPI_SF_WriteSection(0x100, 256, data.data()), 1);
    ASSERT_EQ(bench.Mailboxes(), (std::vector<int>{1, 2}));
    EXPECT_EQ(cam.KvCam_BridgeSPI_SF_WriteFinish(), c.result);
    // A mailbox whose last write failed takes no further section.
    if (c.failingMailbox != 0) {
      // The third section falls to mailbox 1. It is refused if that mailbox failed, and goes
      // through if the failure was in mailbox 2.
      EXPECT_EQ(cam.KvCam_BridgeSPI_SF_WriteSection(0x200, 256, data.data()),
                c.failingMailbox == 1 ? 0 : 1);
    }
  }
}

TEST(MipiBridgeTest, ExchangesFailWhenTheBridgeReportsAnError) {
  CMipiTestBench bench;
  CKvCam& cam = bench.bench.cam;
  bench.bridge.FailCommands([](const CSimBridgeCommand& c) { return c.Opcode() == 0x86; });
  uint8_t sr = 0;
  EXPECT_EQ(cam.KvCam_BridgeSPI_SF_ReadSr(&sr), 0);
  EXPECT_EQ(cam.KvCam_BridgeWaitDone(3), 0);
  EXPECT_EQ(cam.KvCam_BridgeWriteCmd(0x78, 0, 1, &sr), 0);
  // Without a camera nothing is sent.
  cam.KvCam_Close();
  // For this call 0 is also the mode of a bridge that is still booting, so the value alone does
  // not tell a caller that there is no camera.
  EXPECT_EQ(cam.KvCam_BridgeGetMode(0), 0);
  EXPECT_EQ(cam.KvCam_BridgeSPI_SF_EraseChip(), 0);
}

}  // namespace

namespace {
// Counts line ends, so text after the last newline is left out.
size_t LineCount(const std::string& text) {
  return size_t(std::count(text.begin(), text.end(), '\n'));
}
}  // namespace

// A camera gone from the bus: the first status read that fails ends each wait, at once and
// with a handful of trace lines, on both the bridge entry points and the bridge transport.
TEST(MipiBridgeTest, AnUnpluggedCameraEndsEveryWaitAtItsFirstFailedRead) {
  CMipiTestBench bench;
  ASSERT_TRUE(bench.opened);
  CMipiVendorCmd& mipi = *bench.Mipi();
  CKvCam& cam = bench.bench.cam;
  bench.controller->Unplug();
  // The CMipiVendorCmd entries turn their result round, 0 into 1 and the rest into 0, so that a
  // failed wait reads as 0 throughout the list.
  const std::function<int()> waits[] = {
      [&cam] { return cam.KvCam_BridgeWaitFree(); },
      [&cam] { return cam.KvCam_BridgeWaitDone(1); },
      [&cam] { return cam.KvCam_BridgeWaitMode1(); },
      [&cam] { return cam.KvCam_BridgeSPI_SF_EraseChip(); },
      [&cam] {
        const uint8_t data[4] = {};
        return cam.KvCam_BridgeSPI_SF_WriteSection(0, 4, data);
      },
      [&mipi] { return mipi.GetIdle() == 0 ? 1 : 0; },
      [&mipi] {
        uint8_t buf[1];
        return mipi.ReadMem(0x1000, 1, buf, nullptr, nullptr) == 0 ? 1 : 0;
      },
  };
  for (size_t i = 0; i < std::size(waits); ++i) {
    SCOPED_TRACE(i);
    const uint64_t start = bench.bench.clock.NowMs();
    // The bench's text keeps growing across the loop, so the lines of one wait are the difference
    // between two counts.
    const size_t linesBefore = LineCount(bench.Text());
    EXPECT_EQ(waits[i](), 0);
    EXPECT_LT(bench.bench.clock.NowMs() - start, 100u);
    EXPECT_LT(LineCount(bench.Text()) - linesBefore, 20u);
  }
}

// A bridge that stays busy behind slow transfers: the waits end at their time bound on the
// clock, not after their whole count of rounds.
TEST(MipiBridgeTest, ABusyBridgeWaitIsBoundedInTime) {
  CMipiTestBench bench;
  CKvCam& cam = bench.bench.cam;
  ASSERT_TRUE(bench.opened);
  // Both mailboxes have to be held, because a free second one would take over the work and the
  // wait would succeed.
  bench.bridge.HoldStatus(1, 0x01);
  bench.bridge.HoldStatus(2, 0x01);
  bench.controller->SetTransferLatencyUs(20000);
  const uint64_t start = bench.bench.clock.NowMs();
  EXPECT_EQ(cam.KvCam_BridgeWaitFree(), 0);
  const uint64_t took = bench.bench.clock.NowMs() - start;
  EXPECT_GE(took, 60000u);
  // The clock is looked at between transfers of 20 ms each, so the wait may run somewhat past
  // 60000 ms; the test allows 1000 ms for that.
  EXPECT_LT(took, 61000u);
}

// A stop request ends a wait on a busy bridge early.
TEST(MipiBridgeTest, AStopRequestEndsABridgeWait) {
  CMipiTestBench bench;
  CKvCam& cam = bench.bench.cam;
  ASSERT_TRUE(bench.opened);
  CMipiVendorCmd& mipi = *bench.Mipi();
  bench.bridge.HoldStatus(1, 0x01);
  bench.bridge.HoldStatus(2, 0x01);
  // Runs when the bench's clock reaches 1000 ms from now, which is while GetIdle is polling. The
  // 100 ms of slack below cover the polling round that is under way.
  bench.bench.clock.ScheduleMs(1000, [&bench] { bench.bench.stop = true; });
  const uint64_t start = bench.bench.clock.NowMs();
  EXPECT_EQ(mipi.GetIdle(), 1u);
  EXPECT_LT(bench.bench.clock.NowMs() - start, 1100u);
  // The stop flag stays set, so these two waits begin with the request already pending and must
  // fail as well.
  EXPECT_EQ(cam.KvCam_BridgeWaitFree(), 0);
  EXPECT_EQ(cam.KvCam_BridgeWaitMode2(), 0);
}
