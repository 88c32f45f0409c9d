/*
 * Checks CMipiVendorCmd, the camera's transport through the bridge, by the bytes it sends, the
 * values it hands back and the debug lines it writes. A call waits until the bridge is idle, sends
 * one command, and then judges the status the bridge reports; the tests break this path at each of
 * these stages. Calls answer 0 for success and 1 for failure. The last tests turn to how a camera
 * gets its transports: one by the controller's mode text, the other by building a CVtxCam over a
 * simulated I2C bus without the bench.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "sim/bridge/SimI2cHost.h"
#include "tests/transport/MipiTestBench.h"
#include "transport/CamDev.h"
#include "transport/IntelMipiHost.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One row of the table test. run returns the transport's own result, 0 for success, and leaves
// answer empty when the command only writes.
struct CMipiCase {
  const char* name;
  std::function<uint32_t(CMipiVendorCmd&, Bytes&)> run;  // fills the answer it read
  Bytes command;                                         // as the bridge took it
  Bytes answer;
};

// Sensor commands carry two data bytes at either width. An 8-bit write of 0x1234 therefore sends
// 0x00, 0x34: the high byte is cleared, not passed on.
TEST(MipiVendorCmdTest, EachCommandSendsItsBytesAndReadsItsResultRegister) {
  const std::vector<CMipiCase> cases = {
      {"memory read",
       [](CMipiVendorCmd& m, Bytes& a) {
         // The three bytes are those stored from 0x1234 on in the loop below. The header is class,
         // length 3, then the address with its high byte first.
         a.resize(3);
         return m.ReadMem(0x1234, 3, a.data(), nullptr, nullptr);
       },
       {0x80, 3, 0x12, 0x34},
       {0x11, 0x22, 0x33}},
      {"memory write",
       [](CMipiVendorCmd& m, Bytes&) {
         const uint8_t data[2] = {0x5A, 0xA5};
         return m.WriteMem(0x2000, 2, data, nullptr, nullptr);
       },
       {0x81, 2, 0x20, 0x00, 0x5A, 0xA5},
       {}},
      {"16-bit sensor register",
       [](CMipiVendorCmd& m, Bytes& a) {
         uint16_t v = 0;
         uint32_t r = m.I2CRead(2, 0x3008, &v);
         a = {uint8_t(v >> 8), uint8_t(v)};
         return r;
       },
       {0x84, 0x02, 0x30, 0x08},
       {0xAB, 0xCD}},
      {"8-bit sensor register keeps the second byte",
       [](CMipiVendorCmd& m, Bytes& a) {
         // Starting from 0xFFFF shows that the call replaces the whole value: the register's
         // 0xABCD becomes 0x00CD, with no bits left over in the upper half.
         uint16_t v = 0xFFFF;
         uint32_t r = m.I2CRead(1, 0x3008, &v);
         a = {uint8_t(v >> 8), uint8_t(v)};
         return r;
       },
       {0x84, 0x02, 0x30, 0x08},
       {0x00, 0xCD}},
      {"16-bit sensor write",
       [](CMipiVendorCmd& m, Bytes&) { return m.I2CWrite(2, 0x3010, 0x1234); },
       {0x85, 0x02, 0x30, 0x10, 0x12, 0x34},
       {}},
      {"8-bit sensor write sends the low byte",
       [](CMipiVendorCmd& m, Bytes&) { return m.I2CWrite(1, 0x3010, 0x1234); },
       {0x85, 0x02, 0x30, 0x10, 0x00, 0x34},
       {}},
      {"format list",
       [](CMipiVendorCmd& m, Bytes& a) {
         a.resize(3);
         return m.MIPI_GetFormatList(1, 3, a.data());
       },
       {0x05, 0x86, 1, 0, 0, 0, 0, 3},
       {0x41, 0x42, 0x43}},
      {"property bitmap",
       [](CMipiVendorCmd& m, Bytes& a) {
         // The last command byte is 0x09 although two bytes are asked for. In the other list
         // commands here that byte equals the requested count, so it must not be taken from the
         // argument in this one.
         a.resize(2);
         return m.MIPI_GetPropSptBitmap(2, 2, a.data());
       },
       {0x20, 0x81, 2, 0, 0, 0, 0, 0x09},
       {0x62, 0x63}},
      {"CTE",
       [](CMipiVendorCmd& m, Bytes& a) {
         a.resize(2);
         return m.MIPI_VlxExtGetCTE(2, a.data());
       },
       {0x02, 0x82, 0, 0, 0, 0, 0, 0x02},
       {0xC0, 0xC1}},
      {"3A status",
       [](CMipiVendorCmd& m, Bytes& a) {
         a.resize(4);
         return m.MIPI_VlxExtGet3AStatus(4, a.data());
       },
       {0x02, 0x83, 0, 0, 0, 0, 0, 0x04},
       {0xA0, 0xA1, 0xA2, 0xA3}},
  };
  for (const CMipiCase& c : cases) {
    SCOPED_TRACE(c.name);
    CMipiTestBench bench;
    ASSERT_TRUE(bench.opened);
    CMipiVendorCmd* mipi = bench.Mipi();
    ASSERT_NE(mipi, nullptr);
    // Stores 0x11, 0x22 and 0x33 at 0x1234 to 0x1236 for the memory read row. The bench is new for
    // each row, so no row sees what another one wrote.
    for (uint16_t i = 0; i < 3; ++i) bench.bridge.SetMemory(0x1234 + i, uint8_t(0x11 * (i + 1)));
    bench.bridge.SetSensorRegister(0x3008, 0xABCD);
    Bytes answer;
    EXPECT_EQ(c.run(*mipi, answer), 0u);
    // Comparing with a list of one makes sure that a call sends a single command, with no retry
    // and no extra query.
    EXPECT_EQ(bench.CommandBytes(), std::vector<Bytes>{c.command});
    EXPECT_EQ(answer, c.answer);
  }
}

TEST(MipiVendorCmdTest, WritesReachTheSevenThreeZeroNine) {
  CMipiTestBench bench;
  CMipiVendorCmd& mipi = *bench.Mipi();
  const uint8_t data[2] = {0x5A, 0xA5};
  ASSERT_EQ(mipi.WriteMem(0x2000, 2, data, nullptr, nullptr), 0u);
  ASSERT_EQ(mipi.I2CWrite(2, 0x3010, 0x1234), 0u);
  // Looks at the second byte, at 0x2001, to show that the data runs on from the start address.
  EXPECT_EQ(bench.bridge.Memory(0x2001), 0xA5);
  EXPECT_EQ(bench.bridge.SensorRegister(0x3010), 0x1234);
  EXPECT_NE(bench.Text().find("MIPI_WriteMem>>"), std::string::npos);
  // The debug texts are matched character by character, odd spacing and spelling included, so a
  // changed message fails here.
  EXPECT_NE(bench.Text().find("Send cmdMIPIXMemWrite>>"), std::string::npos);
}

TEST(MipiVendorCmdTest, ABridgeThatStaysBusyTimesOutAfterAboutTenThousandPolls) {
  CMipiTestBench bench;
  CMipiVendorCmd& mipi = *bench.Mipi();
  // Only mailbox 1 is held busy, and that is enough to block this transport: unlike the KvCam_
  // calls it does not move on to mailbox 2.
  bench.bridge.HoldStatus(1, 0x01);
  const uint64_t start = bench.bench.clock.NowMs();
  // Taken as a starting count because opening the camera may have read the status already.
  const uint32_t readsBefore = bench.bridge.StatusReads(1);
  EXPECT_EQ(mipi.GetIdle(), 1u);
  EXPECT_EQ(bench.bridge.StatusReads(1) - readsBefore, 10001u);
  // 10001 pauses of 20 ms, and the transfers' own time on top.
  EXPECT_GE(bench.bench.clock.NowMs() - start, 10001u * 20);

  uint8_t buf[1];
  // The read goes through the same idle wait first. When that times out it answers 1, and the
  // empty command log shows that nothing was sent.
  EXPECT_EQ(mipi.ReadMem(0x1000, 1, buf, nullptr, nullptr), 1u);
  EXPECT_NE(bench.Text().find("MIPI_ReadMem GetIdle TimeOut"), std::string::npos);
  EXPECT_TRUE(bench.bridge.Commands().empty());
}

// Bit 1 of the status is the error flag, and the message prints the value without it in decimal:
// 0x12 gives 16 and 0x06 gives 4. 0x10 has that bit clear and counts as success. Bit 0, which
// marks a busy bridge, is clear in all three rows so that the check does not wait.
TEST(MipiVendorCmdTest, AnErrorStatusFailsTheCommandWithItsValueAndTheRawByte) {
  struct Case {
    uint8_t status;
    uint32_t result;
    const char* text;
  } cases[] = {
      {0x12, 1, "byStatus is 16.:unknow error"},
      {0x06, 1, "byStatus is 4.:unknow sub command"},
      {0x10, 0, nullptr},  // status value without the error bit: success
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    CMipiTestBench bench;
    bench.bridge.HoldStatus(1, c.status);
    EXPECT_EQ(bench.Mipi()->CheckCmdStatus(), c.result);
    if (c.text) {
      EXPECT_NE(bench.Text().find(c.text), std::string::npos) << bench.Text();
      // The second line repeats the byte as it was read, flag included, so 0x12 must also appear
      // in full.
      char raw[40];
      std::snprintf(raw, sizeof raw, "bridge status byte 0x%02X", c.status);
      EXPECT_NE(bench.Text().find(raw), std::string::npos);
    }
  }
}

TEST(MipiVendorCmdTest, ACommandTheBridgeRefusesFails) {
  CMipiTestBench bench;
  bench.bridge.FailCommands([](const CSimBridgeCommand& c) { return c.Class() == 0x80; });
  uint8_t buf[2];
  EXPECT_EQ(bench.Mipi()->ReadMem(0x1000, 2, buf, nullptr, nullptr), 1u);
  EXPECT_NE(bench.Text().find("Send cmdMIPIXMemRead Fail"), std::string::npos);
  // A length the one-byte field cannot carry is refused before anything is sent.
  std::vector<uint8_t> big(256);
  EXPECT_EQ(bench.Mipi()->ReadMem(0x1000, 256, big.data(), nullptr, nullptr), 1u);
  // The one entry is the refused read from above, as the simulator logs a command even when it
  // fails it. The 256-byte request adds none: cut to one byte its length would have become 0.
  EXPECT_EQ(bench.bridge.Commands().size(), 1u);
}

TEST(MipiVendorCmdTest, OnlyAControllerInMipiIoModeGetsTheBridgeTransport) {
  CMipiTestBench mipiIo;
  EXPECT_NE(mipiIo.Mipi(), nullptr);
  mipiIo.bench.cam.KvCam_Close();
  // Both mode texts are seven characters long, which is as much as the bench copies. This one is
  // also a MIPI mode, reported as 2, but must not bring up the bridge transport.
  CMipiTestBench secondMode({}, "MIPISIM");
  ASSERT_TRUE(secondMode.opened);
  EXPECT_EQ(secondMode.Mipi(), nullptr);
  EXPECT_EQ(secondMode.bench.cam.KvCam_GetMipiMode(), 2);
}

// The station's I2C host as the camera layer opens it: a bus it does not own.
class CBorrowedI2cHost final : public II2cHost {
 public:
  // The opener has to return an owning pointer, so the camera destroys this wrapper and the bus
  // behind it lives on. The bus must outlive the wrapper, which holds just a reference.
  explicit CBorrowedI2cHost(II2cHost& bus) : m_bus(bus) {}
  uint32_t Read(uint8_t slave, uint16_t reg, uint8_t* buf, uint32_t len) override {
    return m_bus.Read(slave, reg, buf, len);
  }
  uint32_t Write(uint8_t slave, uint16_t reg, const uint8_t* data, uint32_t len) override {
    return m_bus.Write(slave, reg, data, len);
  }

 private:
  II2cHost& m_bus;
};

TEST(MipiVendorCmdTest, TheCameraUsesTheHostsOwnI2cControllerOnlyWhenItOpens) {
  // The clock, the bridge and the bus are declared ahead of the loop, so they outlast the camera
  // that each round builds and destroys.
  CVirtualClock clock;
  CScopedClock scopedClock(clock);
  CSimMipiBridge bridge;
  CSimI2cHost bus;
  bus.Attach(CSimMipiBridge::kSlave, &bridge);
  bridge.SetSensorRegister(0x0100, 0x0001);
  for (bool hostOpens : {false, true}) {
    SCOPED_TRACE(hostOpens);
    I2cHostOpener i2cHost;
    if (hostOpens)
      i2cHost = [&bus] { return std::make_unique<CBorrowedI2cHost>(bus); };
    else
      i2cHost = [] { return std::unique_ptr<II2cHost>(); };
    CCamDevRecord record;
    // The record asks for the host transport in both rounds, so the opener's result is the only
    // thing that differs.
    record.caps.vendorCommand = 1;
    record.caps.intelHost = 1;
    CVtxCam camera(std::move(record), nullptr, i2cHost);
    // A host that does not open leaves the camera without it, and nothing else fails.
    EXPECT_TRUE(camera.BuildTransports());
    auto* host = dynamic_cast<CIntelMipiHost*>(camera.IntelMipiHost());
    // The transport must exist exactly when the opener returned a host: a missing one is a normal
    // state that shows as a null pointer, not as a failed build.
    EXPECT_EQ(host != nullptr, hostOpens);
    if (host) {
      uint16_t value = 0;
      // Reads through wrapper and bus to the bridge's sensor register set above, which proves that
      // the opened host is really the one in use.
      EXPECT_EQ(host->I2CRead(2, 0x0100, &value), 0u);
      EXPECT_EQ(value, 0x0001);
    }
  }
}

}  // namespace
