// Block loops, range splitting, the data control size, failure reports and the command lock
// of the extension-unit transport.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FakeUsbDevice.h"
#include "base/VendorIdentity.h"
#include "transport/ExtUnit.h"

namespace {

using Lines = std::vector<std::string>;

// Drives the extension-unit transport against a fake USB device and checks the exact transfers it
// makes, the debug lines it writes and how it holds the command lock. Each test builds a fresh
// Fixture, scripts the device's answers or failures or the lock's outcome, makes the call and then
// reads the recorded transfers back as short protocol lines. The unit works through the device and
// lock it is given, so both stand before it in the struct and outlive it.
struct Fixture {
  CFakeUsbDevice device;
  CScriptedLock lock;
  CExtUnit unit{device, 4, 0, &lock};
  CTraceRecorder trace;
};

// Progress callback for the block loops. The cast is unchecked, so user must point to a vector of
// uint32_t; the reported counts are appended in order.
void Record(void* user, uint32_t bytes) {
  static_cast<std::vector<uint32_t>*>(user)->push_back(bytes);
}

TEST(ExtUnitData, ZeroByteReadTakesTheLockAndSendsNothing) {
  Fixture f;
  uint8_t buf[1];
  EXPECT_EQ(f.unit.ReadMem(0x100, 0, buf, nullptr, nullptr), 0u);
  EXPECT_TRUE(f.device.transfers.empty());
  EXPECT_EQ(f.lock.acquired, 1);
  EXPECT_EQ(f.lock.released, 1);
}

TEST(ExtUnitData, PartialLastBlockKeepsItsBytesAndReportsThem) {
  Fixture f;
  // Reading 20 bytes in blocks of 8 takes three whole blocks, so the stream needs 24 bytes. The
  // last 4 must be dropped, as buf has no room for them.
  f.device.FillStream(24);
  uint8_t buf[20];
  std::memset(buf, 0xEE, sizeof buf);
  std::vector<uint32_t> progress;
  ASSERT_EQ(f.unit.ReadMem(0x200, 20, buf, Record, &progress), 0u);
  EXPECT_EQ(progress, (std::vector<uint32_t>{8, 8, 4}));
  // The command carries address and length low byte first: 00 02 is 0x0200 and 14 00 is 20. The
  // third transfer still asks for 8 bytes although progress counts 4.
  EXPECT_EQ(ExtUnitTrace(f.device.transfers),
            (Lines{"CMD 00 c2 00 02 14 00 00 00", "IN 8", "IN 8", "IN 8"}));
  EXPECT_EQ(0, std::memcmp(buf, f.device.inStream.data(), 20));

  progress.clear();
  f.device.transfers.clear();
  const uint8_t out[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  ASSERT_EQ(f.unit.WriteMem(0x200, 20, out, Record, &progress), 0u);
  EXPECT_EQ(progress, (std::vector<uint32_t>{8, 8, 4}));
  // Bytes 17 to 20 (0x11 to 0x14) are filled up with zeros to the block size of 8.
  EXPECT_EQ(ExtUnitTrace(f.device.transfers).back(), "OUT 11 12 13 14 00 00 00 00");
}

// 70000 bytes do not fit the 16-bit length: 0x8000 bytes go first, then the 37232 left.
TEST(ExtUnitData, LongRangeIsSplitIntoCommandsThatFitTheLengthField) {
  struct Case {
    const char* name;
    std::function<uint32_t(CExtUnit&, uint8_t*)> call;
    Lines commands;
  };
  const std::vector<Case> cases = {
      {"ReadMem",
       [](CExtUnit& u, uint8_t* b) { return u.ReadMem(0x1000, 70000, b, nullptr, nullptr); },
       {"CMD 00 c2 00 10 00 80 00 00", "CMD 00 c2 00 90 70 91 00 00"}},
      {"SPI_SF_Read",
       [](CExtUnit& u, uint8_t* b) {
         // This start address makes the step between the pieces carry: 0x1F000 + 0x8000 is
         // 0x27000, so byte 6 of the command, which holds the address bits from 16 up, goes from
         // 01 to 02.
         return u.SPI_SF_Read(0x1F000, 70000, b, 0, nullptr, nullptr);
       },
       {"CMD 02 c2 00 f0 00 80 01 00", "CMD 02 c2 00 70 70 91 02 00"}},
      {"I2C_EEP16_Write",
       [](CExtUnit& u, uint8_t* b) { return u.I2C_EEP16_Write(0, 70000, b, nullptr, nullptr); },
       {"CMD 02 91 00 00 00 80 00 00", "CMD 02 91 00 80 70 91 00 00"}},
      {"I2C_EEP8_Erase",
       [](CExtUnit& u, uint8_t*) { return u.I2C_EEP8_Erase(70000); },
       {"CMD 02 8b 00 00 00 80 00 00", "CMD 02 8b 00 80 70 91 00 00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> buf(70000, 0xFF);
    Fixture f;
    f.device.FillStream(70000);
    ASSERT_EQ(c.call(f.unit, buf.data()), 0u);
    Lines commands;
    size_t dataBytes = 0;
    bool allFF = true;
    for (const CUsbTransfer& t : f.device.transfers) {
      // A high value byte of 10 marks the command control. A status read uses the same control, so
      // an unexpected one would land in commands and break the compare.
      if ((t.value >> 8) == 10) {
        commands.push_back(ExtUnitTrace({t})[0]);
      } else {
        // Both pieces are multiples of 8 (4096 and 4654 blocks), so no padding is counted and the
        // sum is exactly 70000.
        dataBytes += t.length;
        for (uint8_t b : t.out) allFF = allFF && b == 0xFF;
      }
    }
    EXPECT_EQ(commands, c.commands);
    EXPECT_EQ(dataBytes, 70000u);
    if (std::string(c.name) == "ReadMem") {
      EXPECT_EQ(0, std::memcmp(buf.data(), f.device.inStream.data(), 70000));
    } else {
      // The erase gets no data from its caller, so its 70000 bytes of 0xFF come from the transport
      // itself.
      EXPECT_TRUE(allFF);
    }
  }
}

TEST(ExtUnitData, DataControlSizeChange) {
  // The size argument goes in as the wish and comes back as the size in use. The result is 1 only
  // when the two are equal: a camera that answers 32 to a request for 64 gives 0, although 32 is
  // adopted. An answer of 0 or 2048 leaves the initial 8 in place.
  struct Case {
    const char* name;
    uint16_t reported;
    uint16_t asked;
    uint32_t result;
    uint16_t sizeOut;
    uint32_t sizeInUse;
    Lines transfers;
  };
  const std::vector<Case> cases = {
      {"taken", 64, 64, 1, 64, 64, {"CMD 00 16 00 00 40 00 00 00", "LEN"}},
      {"camera answers another size", 32, 64, 0, 32, 32, {"CMD 00 16 00 00 40 00 00 00", "LEN"}},
      {"the current size sends nothing", 8, 8, 1, 8, 8, {}},
      {"a reported size above the scratch buffer is refused",
       2048,
       64,
       0,
       8,
       8,
       {"CMD 00 16 00 00 40 00 00 00", "LEN"}},
      {"a reported size of 0 is refused", 0, 64, 0, 8, 8, {"CMD 00 16 00 00 40 00 00 00", "LEN"}},
      {"an unusable request is never sent", 2000, 2000, 0, 8, 8, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.device.dataControlLength = c.reported;
    uint16_t size = c.asked;
    EXPECT_EQ(f.unit.ChangeDataControlSize(&size), c.result);
    EXPECT_EQ(size, c.sizeOut);
    EXPECT_EQ(f.unit.DataControlSize(), c.sizeInUse);
    EXPECT_EQ(ExtUnitTrace(f.device.transfers), c.transfers);
  }
}

TEST(ExtUnitData, BlocksFollowTheNewDataControlSize) {
  Fixture f;
  f.device.dataControlLength = 64;
  uint16_t size = 64;
  ASSERT_EQ(f.unit.ChangeDataControlSize(&size), 1u);
  f.device.transfers.clear();
  uint8_t buf[100];
  ASSERT_EQ(f.unit.ReadCode(0, 100, buf, nullptr, nullptr), 0u);
  // The 64 in the command is hexadecimal for 100 bytes. The second block supplies just the last 36
  // of them but is still asked for in full.
  EXPECT_EQ(ExtUnitTrace(f.device.transfers),
            (Lines{"CMD 00 c3 00 00 64 00 00 00", "IN 64", "IN 64"}));
}

TEST(ExtUnitData, FailedLengthQueryKeepsTheSizeAndIsReported) {
  Fixture f;
  // Fails by request code and not by index: 0x85 is the length query, so the command before it and
  // the status read that supplies the report still go through.
  f.device.fail = [](const CUsbTransfer& t, size_t) -> uint32_t {
    return t.request == 0x85 ? 31 : 0;
  };
  uint16_t size = 64;
  EXPECT_EQ(f.unit.ChangeDataControlSize(&size), 0u);
  EXPECT_EQ(size, 8);
  EXPECT_EQ(f.unit.DataControlSize(), 8u);
  EXPECT_TRUE(f.trace.Has("ChangeDataControlSize SetCmd error 8007001f, VCMD_STS_CMD"));
}

// A failing step is reported with its step text and the camera's status, and the camera's
// status is cleared afterwards.
TEST(ExtUnitData, FailureReports) {
  struct Case {
    const char* name;
    std::function<uint32_t(CExtUnit&)> call;
    // Counted from 0, with the command first: in the 24-byte ReadMem row, transfer 1 reads 0x100
    // and transfer 2 reads 0x108, the address in the report. Byte-wise calls send a command for
    // each byte, so there transfer 3 is the data of the second byte, 0x1F or 0x2F.
    size_t failingTransfer;
    uint32_t error;
    uint8_t status;
    // A non-zero value fails the status read as well; the report then shows that read's error in
    // place of a status name, and the last status is 255.
    uint32_t statusError;
    std::string line;
    uint8_t lastStatus;
  };
  static uint8_t buf[64];
  const std::vector<Case> cases = {
      {"data block of a range, with its address",
       [](CExtUnit& u) { return u.ReadMem(0x100, 24, buf, nullptr, nullptr); }, 2, 31, 6, 0,
       "ReadMem GetData 0x108 error 8007001f, VCMD_STS_UNKNOWN_SCMD", 6},
      {"undefined status byte",
       [](CExtUnit& u) { return u.SPI_SF_Read(0x10000, 8, buf, 0, nullptr, nullptr); }, 1, 31, 200,
       0, "SPI_SF_Read GetData 0x10000 error 8007001f, Undefined ExtUnit error code", 200},
      {"command of a range",
       [](CExtUnit& u) { return u.I2C_EEP8_Write(0, 8, buf, nullptr, nullptr); }, 0, 121, 5, 0,
       "I2C_EEP8_Write SetCmd error 80070079, VCMD_STS_ERR_LEN", 5},
      {"write data of a range",
       [](CExtUnit& u) { return u.I2C_EEP8_Write(0x40, 16, buf, nullptr, nullptr); }, 2, 31, 9, 0,
       "I2C_EEP8_Write SetData 0x48 error 8007001f, VCMD_STS_HW_ERR", 9},
      {"flash erase uses its own step name", [](CExtUnit& u) { return u.NorFlash_Erase(); }, 0, 31,
       8, 0, "EraseFlash SetCmd error 8007001f, VCMD_STS_UNKNOWN_CMD", 8},
      {"flash write uses its own step name for the command",
       [](CExtUnit& u) { return u.NorFlash_Write(0, 8, buf, nullptr, nullptr); }, 0, 31, 254, 0,
       "WriteFlash SetCmd error 8007001f, VCMD_STS_RET_NO_ERR", 254},
      {"status that cannot be read",
       [](CExtUnit& u) { return u.ReadMem(0, 8, buf, nullptr, nullptr); }, 1, 31, 0, 31,
       "ReadMem GetData 0x0 error 8007001f, and fail to get err_code 8007001f", 255},
      {"I2C long read with the register reached",
       [](CExtUnit& u) { return u.I2CLongRead(0x78, 0x9D00, 16, buf, nullptr, nullptr); }, 2, 31, 7,
       0, "I2CLongRead GetData 0x9d08 error 8007001f, VCMD_STS_ERR_OUTRANGE", 7},
      {"byte-wise read with the byte's address",
       [](CExtUnit& u) { return u.ReadPhy(0x1E, 2, buf); }, 3, 31, 9, 0,
       "ReadPhy GetData 0x1F error 8007001f, VCMD_STS_HW_ERR", 9},
      {"byte-wise write with the byte's address",
       [](CExtUnit& u) { return u.WritePhy(0x2E, 2, buf); }, 3, 31, 7, 0,
       "WritePhy SetData 0x2F error 8007001f, VCMD_STS_ERR_OUTRANGE", 7},
      {"status record", [](CExtUnit& u) { return u.GetDevStatus(0, buf, 16); }, 3, 31, 1, 0,
       "GetDevStatus GetData error 8007001f, VCMD_STS_DATA_IN", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.device.status[0] = c.status;
    f.device.statusError = c.statusError;
    const size_t failing = c.failingTransfer;
    const uint32_t error = c.error;
    // Just the chosen index fails, because the status read and the clearing command that follow it
    // must succeed for the report to be complete.
    f.device.fail = [failing, error](const CUsbTransfer&, size_t i) -> uint32_t {
      return i == failing ? error : 0;
    };
    EXPECT_EQ(c.call(f.unit), 0x80070000u | c.error);
    EXPECT_TRUE(f.trace.Has(c.line)) << (f.trace.lines.empty() ? "" : f.trace.lines.back());
    EXPECT_EQ(f.unit.LastCmdStatus(), c.lastStatus);
    const Lines trace = ExtUnitTrace(f.device.transfers);
    // Transfers 0 to failing, then the status read and the clearing command: failing = 2 makes 5.
    // More would mean that the block loop went on after the error. The assert also guards the two
    // index accesses below.
    ASSERT_EQ(trace.size(), failing + 3);
    EXPECT_EQ(trace[failing + 1], "STATUS");
    EXPECT_EQ(trace[failing + 2], "CMD ff 00 00 00 00 00 00 00");
  }
}

TEST(ExtUnitData, DeviceNotConnectedIsReportedWithoutReadingTheStatus) {
  Fixture f;
  // 1167 (0x48F) is the system error for a device that is not connected. No status can be fetched
  // from it, so the failed command stays the sole transfer.
  f.device.fail = [](const CUsbTransfer&, size_t) -> uint32_t { return 1167; };
  uint8_t buf[8];
  EXPECT_EQ(f.unit.ReadMem(0, 8, buf, nullptr, nullptr), 0x8007048Fu);
  EXPECT_TRUE(f.trace.Has("ReadMem SetCmdDevice not connected"));
  EXPECT_TRUE(f.trace.Has("SetCmd failed 1167"));
  EXPECT_EQ(f.device.transfers.size(), 1u);
  EXPECT_EQ(f.unit.LastCmdStatus(), 255);
}

TEST(ExtUnitData, DevQualifyComparesAllEightBytes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> answer;
    uint32_t result;
  };
  // Each variant spoils one property of the right answer: noZero differs in byte 7 alone, which a
  // compare that stops before that byte would accept, and shorter ends early, which a compare
  // limited to the answer's own length would accept.
  std::vector<uint8_t> exact(kQualificationText.begin(), kQualificationText.end());
  std::vector<uint8_t> noZero = exact;
  noZero[7] = 'X';
  std::vector<uint8_t> shorter = exact;
  shorter[5] = 0;
  shorter[6] = 'Q';
  const std::vector<Case> cases = {
      {"the qualification text", exact, 1},
      {"the brand without its zero byte", noZero, 0},
      {"a shorter brand followed by other bytes", shorter, 0},
      {"nothing", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.device.inStream = c.answer;
    EXPECT_EQ(f.unit.DevQualify(), c.result);
    EXPECT_EQ(f.trace.Has("Not korvane device"), c.result == 0);
  }
  Fixture failing;
  failing.device.fail = [](const CUsbTransfer&, size_t i) -> uint32_t { return i == 0 ? 31 : 0; };
  EXPECT_EQ(failing.unit.DevQualify(), 0u);
  EXPECT_TRUE(failing.trace.Has("DevQualify SetCmd error 8007001f, VCMD_STS_CMD"));
}

TEST(ExtUnitData, MipiIoModeReadsTheInterfaceModeText) {
  struct Case {
    const char* text;
    bool fails;
    uint32_t result;
  };
  const std::vector<Case> cases = {
      {"MIPI IO", false, 0}, {"MIPISIM", false, 1}, {"USB2.0 ", false, 1}, {"MIPI IO", true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Fixture f;
    f.device.inStream.assign(32, 0);
    // The mode text sits in the last 8 of 32 bytes. Each text has seven characters, so copying 8
    // includes the terminating zero.
    std::memcpy(f.device.inStream.data() + 24, c.text, 8);
    // The last row has the matching text but loses the transfer with index 7, so a failed read
    // must give 1 like any other mode.
    if (c.fails)
      f.device.fail = [](const CUsbTransfer&, size_t i) -> uint32_t { return i == 7 ? 31 : 0; };
    EXPECT_EQ(f.unit.IsMipiIoMode(), c.result);
    EXPECT_EQ(f.unit.MipiIoFlag(), c.result == 0);
  }
}

// Bit 15 of the register stays as given while pieces follow and is cleared for the last.
TEST(ExtUnitData, I2CLongTransfersGoInPiecesOf64) {
  struct Case {
    bool write;
    uint32_t len;
    Lines commands;  // register and length of each piece
  };
  // Register and length are sent low byte first, so 40 1d 24 00 means register 0x1D40 and 36
  // bytes. The writes of 30, 100 and 128 bytes end with bit 15 cleared (0x9D becomes 0x1D), while
  // the write of exactly 64 and all three pieces of the read keep it.
  const std::vector<Case> cases = {
      {true, 30, {"00 b0 00 1d 1e 00 78 00"}},
      {true, 64, {"00 b0 00 9d 40 00 78 00"}},
      {true, 100, {"00 b0 00 9d 40 00 78 00", "00 b0 40 1d 24 00 78 00"}},
      {true, 128, {"00 b0 00 9d 40 00 78 00", "00 b0 40 1d 40 00 78 00"}},
      {false,
       130,
       {"00 f0 00 9d 40 00 78 00", "00 f0 40 9d 40 00 78 00", "00 f0 80 9d 02 00 78 00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    Fixture f;
    f.device.FillStream(200);
    std::vector<uint8_t> buf(c.len, 0x5A);
    std::vector<uint32_t> progress;
    const uint32_t r =
        c.write ? f.unit.I2CLongWrite(0x78, 0x9D00, c.len, c.len, buf.data(), Record, &progress)
                : f.unit.I2CLongRead(0x78, 0x9D00, c.len, buf.data(), Record, &progress);
    ASSERT_EQ(r, 0u);
    Lines commands;
    uint32_t moved = 0;
    for (const std::string& line : ExtUnitTrace(f.device.transfers)) {
      if (line.rfind("CMD ", 0) == 0) commands.push_back(line.substr(4));
    }
    // Progress must count payload and not block sizes: the read of 130 takes 136 bytes from the
    // stream, as its last piece uses a whole block, but reports 130.
    for (uint32_t p : progress) moved += p;
    EXPECT_EQ(commands, c.commands);
    EXPECT_EQ(moved, c.len);
    if (!c.write) {
      // The 2-byte piece keeps the first bytes of its block.
      EXPECT_EQ(buf,
                std::vector<uint8_t>(f.device.inStream.begin(), f.device.inStream.begin() + 130));
    }
  }
}

TEST(ExtUnitData, CommandLockOutcomes) {
  struct Case {
    LockWaitResult wait;
    uint32_t result;
    const char* line;
    int released;
  };
  // An abandoned wait does hand over ownership, so the lock must be released although the call is
  // refused. After a timeout or a failed wait nothing is held, and a release would be unbalanced.
  const std::vector<Case> cases = {
      {LockWaitResult::kAcquired, 0, nullptr, 1},
      {LockWaitResult::kAbandoned, 1, "CExtUnitBase::ReadMem : WAIT_ABANDONED", 1},
      {LockWaitResult::kTimedOut, 1, "CExtUnitBase::ReadMem wait time out", 0},
      {LockWaitResult::kFailed, 1, "CExtUnitBase::ReadMem WAIT_FAILED", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.wait));
    Fixture f;
    f.lock.result = c.wait;
    uint8_t buf[8];
    EXPECT_EQ(f.unit.ReadMem(0, 8, buf, nullptr, nullptr), c.result);
    EXPECT_EQ(f.device.transfers.empty(), c.result != 0);
    EXPECT_EQ(f.lock.released, c.released);
    if (c.line) {
      EXPECT_TRUE(f.trace.Has(c.line));
    }
  }
  Fixture f;
  // Each call reports the refused lock in its own terms: the first two return 0 for failure,
  // OTP_Write returns 1.
  f.lock.result = LockWaitResult::kTimedOut;
  EXPECT_EQ(f.unit.DevQualify(), 0u);
  uint16_t size = 64;
  EXPECT_EQ(f.unit.ChangeDataControlSize(&size), 0u);
  uint8_t b = 0;
  EXPECT_EQ(f.unit.OTP_Write(0, 1, 0, &b), 1u);
  EXPECT_EQ(f.unit.LastCmdStatus(), 255);
  EXPECT_TRUE(f.device.transfers.empty());

  CFakeUsbDevice device;
  // A null lock does not mean running without one: the call is refused with 1 and nothing is sent.
  CExtUnit unlocked(device, 4, 0, nullptr);
  EXPECT_EQ(unlocked.ResetToRom(), 1u);
  EXPECT_TRUE(device.transfers.empty());
}

// A split range holds the lock once per piece, inside the outer hold.
TEST(ExtUnitData, SplitRangeNestsItsLockHolds) {
  Fixture f;
  std::vector<uint8_t> buf(70000);
  // The 70000 bytes make two pieces, and each hold needs its own release. The stream is empty, so
  // the data is zeros and the counts are what matters.
  ASSERT_EQ(f.unit.ReadMem(0, 70000, buf.data(), nullptr, nullptr), 0u);
  EXPECT_EQ(f.lock.acquired, 2);
  EXPECT_EQ(f.lock.released, 2);
}

}  // namespace
