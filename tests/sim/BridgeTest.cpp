#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "sim/bridge/SimI2cHost.h"
#include "sim/bridge/SimMipiBridge.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kMore = 0x8000;  // further pieces of the same write follow

// Reads a mailbox's status until it is no longer busy; the reads it took.
int WaitIdle(CSimMipiBridge& bridge, uint16_t statusReg, uint8_t* status) {
  for (int reads = 1; reads < 100; ++reads) {
    bridge.ReadRegisters(statusReg, std::span<uint8_t>(status, 1));
    if (!(*status & 0x01)) return reads;
  }
  return -1;
}

TEST(BridgeTest, ACommandInPiecesRunsOnceItsLastPieceArrives) {
  CSimMipiBridge bridge;
  Bytes cmd = {0x81, 100, 0x20, 0x00};
  for (int i = 0; i < 100; ++i) cmd.push_back(uint8_t(i + 1));
  // As a long write sends it: 64 bytes with bit 15 kept, the rest with it cleared.
  ASSERT_TRUE(bridge.WriteRegisters(0x9D00, std::span(cmd).first(64)));
  EXPECT_TRUE(bridge.Commands().empty());
  ASSERT_TRUE(bridge.WriteRegisters(uint16_t((0x9D00 + 64) & ~kMore), std::span(cmd).subspan(64)));
  ASSERT_EQ(bridge.Commands().size(), 1u);
  EXPECT_EQ(bridge.Commands()[0].bytes, cmd);
  EXPECT_EQ(bridge.Memory(0x2000), 1);
  EXPECT_EQ(bridge.Memory(0x2063), 100);

  // A single piece of exactly 64 bytes keeps bit 15: its own length ends the command.
  Bytes whole = {0x81, 60, 0x30, 0x00};
  whole.resize(64, 0x77);
  ASSERT_TRUE(bridge.WriteRegisters(0x9E08 | kMore, whole));
  ASSERT_EQ(bridge.Commands().size(), 2u);
  EXPECT_EQ(bridge.Commands()[1].mailbox, 2);
  EXPECT_EQ(bridge.Memory(0x303B), 0x77);

  // A piece that continues nothing is not acknowledged.
  EXPECT_FALSE(bridge.WriteRegisters(0x1D40, std::span(cmd).first(8)));
}

TEST(BridgeTest, StatusShowsBusyThenTheOutcome) {
  struct Case {
    const char* name;
    Bytes cmd;
    uint8_t status;  // once done
  } cases[] = {
      {"status block", {0x05, 0x84, 1, 0, 0, 0, 0, 0x08}, 0x00},
      {"status block beyond the four", {0x05, 0x84, 4, 0, 0, 0, 0, 0x08}, 0x02 | 5 << 2},
      {"unknown command", {0x07, 0x01, 0, 0, 0, 0, 0, 0}, 0x02 | 2 << 2},
      {"flash read beyond the part", {0x01, 0x82, 0, 1, 0xFF, 0xF0, 0x01, 0x00}, 0x02 | 5 << 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSimMipiBridgeConfig config;
    config.busyPolls = 3;
    CSimMipiBridge bridge(config);
    ASSERT_TRUE(bridge.WriteRegisters(0x1D00, c.cmd));
    uint8_t status = 0xFF;
    EXPECT_EQ(WaitIdle(bridge, 0x0200, &status), 4);
    EXPECT_EQ(status, c.status);
    // The other mailbox was never busy.
    EXPECT_EQ(WaitIdle(bridge, 0x0201, &status), 1);
  }
}

TEST(BridgeTest, ResultsAreReadInPiecesFromTheirRegisters) {
  CSimMipiBridge bridge;
  Bytes pattern(bridge.Flash().Size());
  std::iota(pattern.begin(), pattern.end(), uint8_t(3));
  bridge.Flash().Poke(0, pattern);
  const Bytes read = {0x01, 0x82, 0, 0, 0x01, 0x00, 0x00, 0x80};  // 128 bytes at 0x100
  ASSERT_TRUE(bridge.WriteRegisters(0x1D00, read));
  Bytes answer(128);
  ASSERT_TRUE(bridge.ReadRegisters(0x9D08, std::span(answer).first(64)));
  ASSERT_TRUE(bridge.ReadRegisters(0x9D48, std::span(answer).subspan(64)));
  EXPECT_EQ(answer, Bytes(pattern.begin() + 0x100, pattern.begin() + 0x180));
  // A memory read answers at the memory result register, not the other one.
  bridge.SetMemory(0x1234, 0x5A);
  ASSERT_TRUE(bridge.WriteRegisters(0x1E08, Bytes{0x80, 1, 0x12, 0x34}));
  uint8_t byte = 0;
  ASSERT_TRUE(bridge.ReadRegisters(0x9E0C, std::span(&byte, 1)));
  EXPECT_EQ(byte, 0x5A);
  EXPECT_FALSE(bridge.ReadRegisters(0x9E50, std::span(&byte, 1)));  // no stream there
}

TEST(BridgeTest, TheSevenThreeZeroNineBootsWhatItsFlashHolds) {
  CSimMipiBridgeConfig config;
  config.bootPolls = 1;
  CSimMipiBridge bridge(config);
  auto mode = [&] {
    uint8_t m = 0;
    EXPECT_TRUE(bridge.ReadRegisters(0x000C, std::span(&m, 1)));
    return m;
  };
  EXPECT_EQ(mode(), 0xA1);  // blank flash: its update code
  ASSERT_TRUE(bridge.WriteRegisters(0x1D00, Bytes{0x01, 0x09, 0, 0, 0, 0, 0, 0}));  // tag
  EXPECT_TRUE(bridge.StoredCodeIsValid());
  ASSERT_TRUE(bridge.WriteRegisters(0x1E08, Bytes{0x05, 0x08, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(mode(), 0xA0);  // booting
  EXPECT_EQ(mode(), 0xA2);
  EXPECT_EQ(bridge.Mode(), CSimMipiBridge::kModeNewCode);
  ASSERT_TRUE(bridge.WriteRegisters(0x1D00, Bytes{0x05, 0x07, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(mode(), 0xA0);
  EXPECT_EQ(mode(), 0xA1);
  // Mailbox 1 took its last command before anyone saw it finish the tag: that counts.
  EXPECT_EQ(bridge.Overruns(), 1u);
}

TEST(BridgeTest, TheHostsI2cBusReachesOnlyAttachedDevices) {
  CSimMipiBridge bridge;
  CSimI2cHost host;
  host.Attach(CSimMipiBridge::kSlave, &bridge);
  uint8_t mode = 0;
  EXPECT_EQ(host.Read(0x78, 0x000C, &mode, 1), 0u);
  EXPECT_EQ(mode & 0x0F, 1);
  EXPECT_EQ(host.Read(0x50, 0x000C, &mode, 1), CSimI2cHost::kNoAcknowledge);
  const uint8_t stray[2] = {1, 2};
  EXPECT_EQ(host.Write(0x78, 0x1234, stray, 2), CSimI2cHost::kNoAcknowledge);
}

}  // namespace
