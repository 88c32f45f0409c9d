/*
 * Writes blocks into a simulated one-time-programmable memory and checks what the cells hold
 * afterwards: the data, the block records and the correction entries that stand in for bytes that
 * do not take. A blank cell reads 0 and programming can only add bits, so a record or entry is
 * retired by raising its flag to 0xFF. The first test drives a table of cases through one path:
 * arrange the cells, write, compare tables, space and trace, then boot the result. The later tests
 * chain writes, cut them short or make reads fail. Cells and faults have to be arranged before the
 * write under test, and posts left by preparatory writes cleared.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/StatusCodes.h"
#include "memory/otp/OtpSpaceReport.h"
#include "sim/controller/SimFaults.h"
#include "tests/memory/OtpTestStation.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kLength = 600;  // 0x0258

// Five bytes, high byte first: RecordOf(600, 700, f) gives 02 58 02 BC f. Start and length each
// keep 16 bits; anything above is dropped.
Bytes RecordOf(uint32_t start, uint32_t length, uint8_t flag) {
  return {uint8_t(start >> 8), uint8_t(start), uint8_t(length >> 8), uint8_t(length), flag};
}

// Four bytes, high address byte first, so address 0x3F72 with value 0 begins 3F 72 00. The default
// flag makes a correction that counts; pass 0xFF for one that has been retired.
Bytes EntryOf(uint32_t address, uint8_t value, uint8_t flag = kEccInUse) {
  return {uint8_t(address >> 8), uint8_t(address), value, flag};
}

// Byte 0 is the count and the addresses follow in pairs, high byte first. The count is passed
// separately from the addresses so that a case can make the two disagree, as the one with nine
// addresses and a count of 12 does.
CSimOtp::FailureList ListOf(std::vector<uint16_t> addresses, uint8_t count) {
  CSimOtp::FailureList list{};
  list[0] = count;
  // At most nine addresses fit: the ninth, j = 8, goes to bytes 17 and 18.
  for (size_t j = 0; j < addresses.size() && j < 9; ++j) {
    list[1 + 2 * j] = uint8_t(addresses[j] >> 8);
    list[2 + 2 * j] = uint8_t(addresses[j]);
  }
  return list;
}

// The image size selects the wording: 0 gives used and remaining space, while a real size also
// gives how many more blocks of that size can be programmed.
std::string SpaceText(COtpTestStation& s, uint32_t imageSize) {
  COtpSpace space;
  EXPECT_TRUE(CMpFlow_OTP(s, s).OtpSpaceReport(imageSize, space));
  return space.text;
}

// What the controller's boot code finds: the newest valid code block, read with the
// corrections applied.
void ExpectBootsWith(COtpTestStation& s, const Bytes& data) {
  auto block = s.otp->BootBlock(kVdFlagCode);
  // A fatal assertion leaves just this helper. It keeps the next line from reading an empty block,
  // but the calling test carries on.
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->bytes, data);
  EXPECT_TRUE(s.controller->StoredCodeIsValid());
}

// One row of the first test. Rows are filled by position and may stop early, leaving the defaults
// for the rest: a successful 600-byte write with no failure posted. A row that changes the last
// field, used, therefore has to give a config too, if only as {}.
struct WriteCase {
  const char* name;
  std::function<void(COtpTestStation&)> setup;
  uint32_t length = kLength;
  int result = 1;
  // The failure codes posted during the write, in order. An empty list means that none may be
  // posted.
  std::vector<uint64_t> failures;
  // The OTP's final tables and the space left, checked against the data written.
  std::function<void(COtpTestStation&, const Bytes&)> check;
  CSimOtpConfig config;
  int32_t used = kLength;  // as the space report counts it afterwards
};

// A trace line some cases must write.
const std::map<std::string, std::string> kLogged = {
    {"an empty OTP", "VD Flag Initial"},
    {"a block one byte longer", "Exceed Code Length"},
    {"no free block record", "0 == m_uVDFlagNum"},
    {"a locked OTP", "Lock"},
    {"nine failing bytes in one chunk", "m_uCurErrorNum > m_uExecECCNum"},
    {"a reserved entry whose byte the controller reports again", "Reduant Addr Again"},
    {"an address listed twice", "Reduant Addr Again"},
    {"a correction entry patching a block record", "VD Flag Second"},
    {"a block record whose write fails", "MP_OTPReduantVDFlag index 0"},
    {"a failing address outside the chunk", "Invalid Addr"},
};

// Sets the cells directly, without going through the write flow, so it can also put programmed
// bits back to 0. The torn-write test needs that to rewind a finished write.
void PokeRecord(COtpTestStation& s, uint32_t n, const Bytes& record) {
  s.otp->Poke(VdRecordAddress(n), record);
}

std::vector<WriteCase> WriteCases() {
  // The highest start at which 600 bytes still fit. A failed record from 0 up to here uses up the
  // space in front of it, so 600 bytes fit exactly and 601 do not.
  const uint32_t lastStart = kOtpDataEnd - kLength;
  // Builds a setup that makes the given cells refuse programming. The inner lambda holds its own
  // copy of the addresses, because it runs long after this call has returned.
  auto failing = [](std::vector<uint32_t> addresses) {
    return [addresses](COtpTestStation& s) {
      for (uint32_t a : addresses) s.otp->SetFailingByte(a);
    };
  };
  // Shared by the cases that fail after their single chunk was sent. The record has to cover all
  // 600 bytes so that a later write starts behind them, and no correction or second record may be
  // left for a block that is not valid.
  auto coversTheChunkAsFailed = [](COtpTestStation& s, const Bytes&) {
    EXPECT_EQ(s.Record(0), RecordOf(0, kLength, kVdFlagFailed));
    EXPECT_TRUE(s.InUseEntries().empty());
    EXPECT_EQ(s.Record(1), Bytes(5, 0));
  };
  return {
      {"an empty OTP",
       {},
       kLength,
       1,
       {},
       [](COtpTestStation& s, const Bytes&) {
         EXPECT_EQ(s.Record(0), RecordOf(0, kLength, kVdFlagCode));
         EXPECT_TRUE(s.InUseEntries().empty());
         // 600 / 1024 gives 0.59 KB. The free 15.26 KB would hold 26 more such blocks, so the 15
         // comes from the records: sixteen, less the one just used.
         EXPECT_EQ(SpaceText(s, kLength),
                   "Used OTP Space: 0.59 KB Free OTP Space: 15.26 KB Remaining Programmable "
                   "Times: 15.");
         EXPECT_EQ(SpaceText(s, 0), "Used OTP Space: 0.59 KB, Remain OTP Space: 15.26 KB.");
       }},
      {"a block ending exactly at the end of the data area",
       [=](COtpTestStation& s) { PokeRecord(s, 0, RecordOf(0, lastStart, kVdFlagFailed)); },
       kLength,
       1,
       {},
       [=](COtpTestStation& s, const Bytes&) {
         // The failed block in front still takes up its space, so the new one starts at lastStart,
         // and lastStart + 600 is the end of the data area.
         EXPECT_EQ(s.Record(1), RecordOf(lastStart, kLength, kVdFlagCode));
         EXPECT_EQ(SpaceText(s, kLength),
                   "Used OTP Space: 15.84 KB Free OTP Space: 0.00 KB Remaining Programmable "
                   "Times: 0.");
       },
       {},
       int32_t(kOtpDataEnd)},
      {"a block one byte longer",
       [=](COtpTestStation& s) { PokeRecord(s, 0, RecordOf(0, lastStart, kVdFlagFailed)); },
       kLength + 1,
       0,
       {kCodeExceedMaxLength},
       [=](COtpTestStation& s, const Bytes&) {
         // Neither a record nor data: the length is refused before anything is programmed.
         EXPECT_EQ(s.Record(1), Bytes(5, 0));
         EXPECT_EQ(s.Bytes(lastStart, kLength + 1), Bytes(kLength + 1, 0));
       },
       {},
       int32_t(lastStart)},
      {"no free block record",
       [](COtpTestStation& s) {
         // Zero-length blocks take all sixteen records but no data space, so running out of
         // records is the one reason left to refuse the write.
         for (uint32_t n = 0; n < 16; ++n) PokeRecord(s, n, RecordOf(0, 0, kVdFlagFailed));
       },
       kLength,
       0,
       {kNotEnoughVDBlock},
       [](COtpTestStation& s, const Bytes&) { EXPECT_EQ(s.Bytes(0, kLength), Bytes(kLength, 0)); },
       {},
       0},
      {"a locked OTP",
       {},
       kLength,
       0,
       {kOTPLockedCantProgram},
       [](COtpTestStation& s, const Bytes&) {
         EXPECT_EQ(s.Bytes(0, kOtpSize), Bytes(kOtpSize, 0)) << "nothing programmed";
       },
       CSimOtpConfig{10, true},
       0},
      {"one failing byte",
       failing({100}),
       kLength,
       1,
       {},
       [](COtpTestStation& s, const Bytes& data) {
         // The correction carries the value the byte should have had, and reads with corrections
         // applied get it from there.
         EXPECT_EQ(s.InUseEntries(), std::vector<Bytes>{EntryOf(100, data[100])});
         EXPECT_EQ(s.Bytes(100, 1), Bytes{0}) << "the cell itself never took";
       }},
      {"eight failing bytes in one chunk",
       failing({3, 90, 91, 92, 250, 400, 401, 599}),
       kLength,
       1,
       {},
       [](COtpTestStation& s, const Bytes& data) {
         // Eight is the most that one chunk may have corrected; the case with nine fails. The
         // entries are expected in address order.
         std::vector<Bytes> expected;
         for (uint32_t a : {3, 90, 91, 92, 250, 400, 401, 599}) {
           expected.push_back(EntryOf(a, data[a]));
         }
         EXPECT_EQ(s.InUseEntries(), expected);
         EXPECT_EQ(s.Record(0), RecordOf(0, kLength, kVdFlagCode));
       }},
      {"failing bytes in both chunks of a longer block",
       failing({10, 4095, 4096, 4999}),
       5000,
       1,
       {},
       [](COtpTestStation& s, const Bytes& data) {
         // Data goes out in chunks of 4096 bytes, so 5000 splits into 4096 and 904. Addresses 4095
         // and 4096 sit on either side of the split and show that failures in the second chunk are
         // stored with their address in the block, not in the chunk.
         EXPECT_EQ(s.InUseEntries(),
                   (std::vector<Bytes>{EntryOf(10, data[10]), EntryOf(4095, data[4095]),
                                       EntryOf(4096, data[4096]), EntryOf(4999, data[4999])}));
         EXPECT_EQ(s.Posted(kMsgProgress), (std::vector<uint64_t>{75, 90}));
       },
       {},
       5000},
      // Tested at the start and before each chunk: the first chunk is in, the second never.
      {"a stop between chunks",
       [](COtpTestStation& s) { s.stopAtCheck = 2; },
       5000,
       0,
       {kWriteOTPFail},
       [](COtpTestStation& s, const Bytes&) {
         // Checks count from 0: number 0 at the start, 1 before the first chunk, 2 before the
         // second. Stopping at 2 leaves 4096 bytes programmed, which the failed record covers, and
         // the other 904 blank.
         EXPECT_EQ(s.Record(0), RecordOf(0, 4096, kVdFlagFailed));
         EXPECT_EQ(s.Bytes(4096, 904), Bytes(904, 0));
       },
       {},
       4096},
      {"a stop before any chunk",
       [](COtpTestStation& s) { s.stopAtCheck = 1; },
       kLength,
       0,
       {kWriteOTPFail},
       [](COtpTestStation& s, const Bytes&) {
         EXPECT_EQ(s.Bytes(0, kOtpSize), Bytes(kOtpSize, 0)) << "no record for nothing written";
       },
       {},
       0},
      // Every byte of the chunk was programmed: the failed record covers all of it.
      {"nine failing bytes in one chunk",
       failing({3, 90, 91, 92, 250, 400, 401, 500, 502}),
       kLength,
       0,
       {kErrorNumExceed8},
       coversTheChunkAsFailed},
      {"a reserved entry whose byte the controller reports again",
       [](COtpTestStation& s) {
         // An entry for byte 50 exists before the write, with value 0. The write has to fill in
         // this entry and not add a second one for the same address.
         s.otp->Poke(EccEntryAddress(3), EntryOf(50, 0));
         // These bits are already 1 and cannot go back to 0, so the byte cannot take the new data
         // and is reported as failing.
         s.otp->Poke(50, Bytes{0x81});
       },
       kLength,
       1,
       {},
       [](COtpTestStation& s, const Bytes& data) {
         EXPECT_EQ(s.InUseEntries(), std::vector<Bytes>{EntryOf(50, data[50])});
         EXPECT_EQ(s.Entry(3), EntryOf(50, data[50])) << "the reserved entry is completed";
       }},
      {"an address listed twice",
       [](COtpTestStation& s) {
         // The cell really fails, and the prepared answer names it twice. The second mention must
         // not use up another entry.
         s.otp->SetFailingByte(200);
         s.otp->AnswerFailureList(ListOf({200, 200}, 2));
       },
       kLength,
       1,
       {},
       [](COtpTestStation& s, const Bytes& data) {
         EXPECT_EQ(s.InUseEntries(), std::vector<Bytes>{EntryOf(200, data[200])});
       }},
      {"a correction entry patching a block record",
       [](COtpTestStation& s) { s.otp->Poke(EccEntryAddress(1), EntryOf(0x3F72, 0)); },
       kLength,
       1,
       {},
       [](COtpTestStation& s, const Bytes&) {
         // A correction aimed at a byte of record 0 would override whatever is written there, so
         // the record is given up and the next one is used.
         EXPECT_EQ(s.Record(0), RecordOf(0, 0, 0xFF)) << "record 0 marked unusable";
         EXPECT_EQ(s.Entry(1), EntryOf(0x3F72, 0, 0xFF)) << "and so is the entry";
         EXPECT_EQ(s.Record(1), RecordOf(0, kLength, kVdFlagCode));
       }},
      {"more reserved entries in the block than the write can track",
       [](COtpTestStation& s) {
         // Entries for bytes 10, 20 up to 90 all fall inside the new block. Nine is one more than
         // a write can track, and unlike nine failing bytes this is known before programming, so
         // no failed record is needed.
         for (uint32_t k = 1; k <= 9; ++k) s.otp->Poke(EccEntryAddress(k), EntryOf(10 * k, 0));
       },
       kLength,
       0,
       {kErrorNumExceed8},
       [](COtpTestStation& s, const Bytes&) {
         EXPECT_EQ(s.Bytes(0, kLength), Bytes(kLength, 0)) << "nothing programmed";
         EXPECT_EQ(s.Record(0), Bytes(5, 0)) << "and no record for it";
       },
       {},
       0},
      // The record moves on past one that is taken, and leaves it as it was.
      {"a block record whose write fails, with a taken record next",
       [](COtpTestStation& s) {
         // Offset 3 is the low byte of the length. Record 0 looks free until its write fails.
         s.otp->SetFailingByte(VdRecordAddress(0) + 3);
         PokeRecord(s, 1, RecordOf(0x1000, 16, kVdFlagConfig));
       },
       kLength,
       1,
       {},
       [](COtpTestStation& s, const Bytes&) {
         EXPECT_EQ(s.Record(1), RecordOf(0x1000, 16, kVdFlagConfig));
         // Record 0 was free when the write chose its place, so the data starts at 0 in spite of
         // record 1. The used space afterwards is 600, the end of this record's block, not 0x1010,
         // the end of record 1's.
         EXPECT_EQ(s.Record(2), RecordOf(0, kLength, kVdFlagCode));
       }},
      // What a record's complement cut short before its flag leaves: a block past the data
      // area that nothing was written for. The new block goes where the last real one ends.
      {"a corrupt record pointing past the data area",
       [](COtpTestStation& s) { PokeRecord(s, 0, RecordOf(0xFFFF, 0xFFFF, kVdFlagCode)); },
       kLength,
       1,
       {},
       [](COtpTestStation& s, const Bytes&) {
         EXPECT_EQ(s.Record(0), RecordOf(0xFFFF, 0xFFFF, 0xFF)) << "superseded";
         EXPECT_EQ(s.Record(1), RecordOf(0, kLength, kVdFlagCode));
       }},
      {"a block record whose write fails",
       failing({VdRecordAddress(0) + 3}),
       kLength,
       1,
       {},
       [](COtpTestStation& s, const Bytes&) {
         // Every bit that still takes is set, and just the failing byte stays 0. The spoilt record
         // is then passed over: the space text below is the same as for a write into an empty OTP.
         EXPECT_EQ(s.Record(0), (Bytes{0xFF, 0xFF, 0xFF, 0x00, 0xFF}));
         EXPECT_EQ(s.Record(1), RecordOf(0, kLength, kVdFlagCode));
         EXPECT_EQ(SpaceText(s, 0), "Used OTP Space: 0.59 KB, Remain OTP Space: 15.26 KB.");
       }},
      {"a failure count beyond what the list holds",
       [](COtpTestStation& s) {
         // All nine addresses lie inside the block, so the count of 12 alone has to cause the
         // refusal.
         s.otp->AnswerFailureList(ListOf({1, 2, 3, 4, 5, 6, 7, 8, 9}, 12));
       },
       kLength,
       0,
       {kErrorNumExceed8},
       coversTheChunkAsFailed},
      {"a failing address outside the chunk",
       [](COtpTestStation& s) { s.otp->AnswerFailureList(ListOf({0x3FC0}, 1)); },
       kLength,
       0,
       {kFailAddress},
       coversTheChunkAsFailed},
      {"a failing address just past the chunk",
       [](COtpTestStation& s) { s.otp->AnswerFailureList(ListOf({kLength}, 1)); },
       kLength,
       0,
       {kFailAddress},
       coversTheChunkAsFailed},
      {"a failure list that cannot be read",
       [](COtpTestStation& s) {
         CSimFault fault;
         fault.match = SimMatchCommand(0x02, 0xDC);
         s.controller->InjectFault(fault);
       },
       5000,
       0,
       {kWriteOTPFail},
       [](COtpTestStation& s, const Bytes&) {
         // The read fails after the first 4096-byte chunk has been programmed, so that chunk must
         // be covered even though it is unknown which of its bytes took.
         EXPECT_EQ(s.Record(0), RecordOf(0, 4096, kVdFlagFailed)) << "the chunk sent, no more";
       },
       {},
       4096},
      {"a read-back that fails",
       [](COtpTestStation& s) {
         CSimFault fault;
         fault.match = [](const CSimTransfer& t) {
           // The length test picks out the read of the whole 600-byte block. Reads of the tables
           // use the same opcode with other lengths and must go on working.
           return t.isCommandBlock && t.command.cls == 0x02 && t.command.opcode == 0xD7 &&
                  t.command.length == kLength;
         };
         s.controller->InjectFault(fault);
       },
       kLength,
       0,
       {kReadOTPFail},
       coversTheChunkAsFailed},
  };
}

// Runs each row on a station of its own, so no cells, faults or posts carry over. Checks shared by
// all rows come first; a row expected to fail ends there, and a successful one must also boot.
TEST(OtpWriteTest, EachCaseLeavesTheTablesTheBootCodeNeeds) {
  for (const WriteCase& c : WriteCases()) {
    SCOPED_TRACE(c.name);
    COtpTestStation s(c.config);
    // Setup is empty in some rows, and calling an empty std::function throws.
    if (c.setup) c.setup(s);
    Bytes data = OtpTestData(c.length);
    EXPECT_EQ(OtpWriteBlock(s, data), c.result);
    EXPECT_EQ(s.Failures(), c.failures);
    if (c.check) c.check(s, data);
    COtpSpace space;
    // Run for failed rows too: the space counted as used is what keeps the next write off cells
    // that are already programmed.
    ASSERT_TRUE(CMpFlow_OTP(s, s).OtpSpaceReport(0, space));
    EXPECT_EQ(space.used, c.used);
    EXPECT_TRUE(s.messages.empty());
    // The lookup is by the row's exact name, and a name without an entry skips the trace check, so
    // rename a case in both tables.
    if (auto line = kLogged.find(c.name); line != kLogged.end()) {
      EXPECT_TRUE(s.Logged(line->second)) << line->second;
    }
    if (c.result != 1) continue;
    ExpectBootsWith(s, data);
    // Restarted, the controller runs the code it reads through its tables.
    ASSERT_TRUE(s.RestartOnNewCode());
    EXPECT_EQ(s.controller->CodeMode(), SimCodeMode::kCache);
  }
}

// Each new image goes behind the last; the older code block and its corrections stop counting.
TEST(OtpWriteTest, ImagesAppendBehindTheFirstAndSupersedeIt) {
  COtpTestStation s;
  // Byte 10 belongs to the first image alone, so its correction must count after the first write
  // and no longer after the second.
  s.otp->SetFailingByte(10);
  const Bytes a = OtpTestData(600, 1), b = OtpTestData(700, 2), c = OtpTestData(500, 3);
  ASSERT_EQ(OtpWriteBlock(s, a), 1);
  EXPECT_EQ(s.InUseEntries(), std::vector<Bytes>{EntryOf(10, a[10])});
  ASSERT_EQ(OtpWriteBlock(s, b), 1);
  EXPECT_EQ(s.Record(0), RecordOf(0, 600, 0xFF)) << "the first code block is superseded";
  EXPECT_EQ(s.Record(1), RecordOf(600, 700, kVdFlagCode));
  EXPECT_TRUE(s.InUseEntries().empty()) << "its correction goes with it";
  ExpectBootsWith(s, b);
  ASSERT_EQ(OtpWriteBlock(s, c), 1);
  EXPECT_EQ(s.Record(1), RecordOf(600, 700, 0xFF));
  EXPECT_EQ(s.Record(2), RecordOf(1300, 500, kVdFlagCode));
  ExpectBootsWith(s, c);
  // 600 + 700 + 500 = 1800 bytes, or 1.76 KB: superseded blocks keep their space. The free space
  // would hold 28 more images of 500 bytes, so the 13 is again sixteen records less the three
  // used.
  EXPECT_EQ(SpaceText(s, 500),
            "Used OTP Space: 1.76 KB Free OTP Space: 14.09 KB Remaining Programmable Times: 13.");
  EXPECT_EQ(s.Failures(), std::vector<uint64_t>{});
}

// A configuration block leaves the code block alone, and the reverse.
TEST(OtpWriteTest, CodeAndConfigurationBlocksSupersedeOnlyTheirOwnKind) {
  COtpTestStation s;
  const Bytes code = OtpTestData(300, 1), config = OtpTestData(200, 2),
              config2 = OtpTestData(210, 4);
  // The third argument chooses the kind of block: 1 writes code and 0 configuration, as the flags
  // checked below show.
  ASSERT_EQ(OtpWriteBlock(s, code, 1), 1);
  ASSERT_EQ(OtpWriteBlock(s, config, 0), 1);
  ASSERT_EQ(OtpWriteBlock(s, config2, 0), 1);
  EXPECT_EQ(s.Record(0), RecordOf(0, 300, kVdFlagCode));
  EXPECT_EQ(s.Record(1), RecordOf(300, 200, 0xFF));
  // Starts at 300 + 200 = 500, behind the configuration block it replaces.
  EXPECT_EQ(s.Record(2), RecordOf(500, 210, kVdFlagConfig));
  ExpectBootsWith(s, code);
  EXPECT_EQ(s.otp->BootBlock(kVdFlagConfig)->bytes, config2);
}

// A write cut short by a power loss leaves programmed bytes behind the last block and no
// record for them. The next write finds them and repairs them only when allowed, and only
// with the image that was being written.
TEST(OtpWriteTest, AnInterruptedWriteIsRepairedOnlyWithTheSameImage) {
  struct Row {
    const char* name;
    // Without a value the key is not set at all, which must act like 1: repair allowed.
    std::optional<int> repairAlert;
    bool sameImage;
    int result;
    // Returned through the pointer argument and checked apart from the posted failures, because a
    // repair refused for another image returns a code but posts nothing.
    uint32_t resultCode;
    std::vector<uint64_t> failures;
    std::vector<std::string> messages;
  };
  const std::string begin = "Last OTP Write Abormal, Begin to Repair!!!";
  const Row rows[] = {
      {"repair not allowed",
       0,
       true,
       0,
       kLastOTPWriteAbnormal,
       {kLastOTPWriteAbnormal},
       {begin, "Please set OTP Repair Alert to be 1 in config.ini!!!"}},
      {"the same image", 1, true, 1, kDownloadOTPSucceed, {}, {begin}},
      {"the same image, key absent", std::nullopt, true, 1, kDownloadOTPSucceed, {}, {begin}},
      {"another image", 1, false, 0, kOTPRepairFailPleaseSetOriginalFw, {}, {begin}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    COtpTestStation s;
    const Bytes image = OtpTestData(kLength, 1);
    // Power goes after 300 of the 600 bytes, well before the record, which is written after the
    // data.
    s.otp->LosePowerAfter(300);
    EXPECT_EQ(OtpWriteBlock(s, image), 0);
    EXPECT_FALSE(s.controller->IsOnBus());
    s.PowerBack();
    // Drops what the interrupted write posted, so that Failures() below speaks for the second
    // write alone.
    s.posts.clear();
    const Bytes left = s.Bytes(0, kOtpSize);
    ASSERT_EQ(s.Bytes(0, 300), Bytes(image.begin(), image.begin() + 300));
    ASSERT_EQ(s.Record(0), Bytes(5, 0));

    if (row.repairAlert) s.SetRepairAlert(*row.repairAlert);
    uint32_t code = 0;
    const Bytes data = row.sameImage ? image : OtpTestData(kLength, 9);
    EXPECT_EQ(OtpWriteBlock(s, data, 1, &code), row.result);
    EXPECT_EQ(code, row.resultCode);
    EXPECT_EQ(s.Failures(), row.failures);
    EXPECT_EQ(s.messages, row.messages);
    // Expected in every row: the leftover bytes are noticed whether or not a repair follows.
    EXPECT_TRUE(s.Logged("OTP wAddr 0x0 abnormal"));
    if (row.result == 1) {
      EXPECT_EQ(s.Record(0), RecordOf(0, kLength, kVdFlagCode));
      ExpectBootsWith(s, image);
    } else {
      EXPECT_EQ(s.Bytes(0, kOtpSize), left) << "a refused repair programs nothing";
    }
  }
}

// An OTP read of `length` bytes at `address`.
std::function<bool(const CSimTransfer&)> OtpReadOf(uint32_t address, uint32_t length) {
  return [=](const CSimTransfer& t) {
    return t.isCommandBlock && t.command.cls == kClassStorage && t.command.opcode == kOpOtpRead &&
           t.command.address == address && t.command.length == length;
  };
}

// A table or range that cannot be read while the write looks for its place is a failed step
// of its own (41928, "Read OTP Fail!"), never a free record, a valid one or clean space: the
// write programs nothing.
TEST(OtpWriteTest, AnUnreadableTableFailsTheWriteWithoutProgrammingAnything) {
  struct Row {
    const char* name;
    std::function<bool(const CSimTransfer&)> match;
    // Lets a later read of the same table fail. With 1, the read that counts the records succeeds
    // and the next read of the whole table fails.
    uint32_t skip;  // matching reads let through first
  };
  const uint32_t end = 2 * kLength;  // where the two blocks already written end
  const Row rows[] = {
      {"a block record", OtpReadOf(VdRecordAddress(1), 5), 0},
      {"the block records, once counted", OtpReadOf(kVdTableAddress, kVdTableSize), 1},
      {"the correction table", OtpReadOf(kEccTableAddress, kEccTableSize), 0},
      {"the correction table, when a record's validity is checked",
       OtpReadOf(kEccTableAddress, kEccTableSize), 2},
      {"the bytes behind the last block", OtpReadOf(end, 256), 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    COtpTestStation s;
    ASSERT_EQ(OtpWriteBlock(s, OtpTestData(kLength, 1)), 1);
    ASSERT_EQ(OtpWriteBlock(s, OtpTestData(kLength, 2)), 1);
    // What another image's write cut short left behind them.
    s.otp->Poke(end, OtpTestData(20, 7));
    s.posts.clear();
    const Bytes before = s.Bytes(0, kOtpSize);

    CSimFault fault;
    fault.match = row.match;
    fault.skip = row.skip;
    // Zero sets no limit, so a repeated read fails as well and cannot hide the fault.
    fault.count = 0;
    s.controller->InjectFault(fault);
    uint32_t code = 0;
    EXPECT_EQ(OtpWriteBlock(s, OtpTestData(kLength, 3), 1, &code), 0);
    EXPECT_EQ(code, uint32_t(kReadOTPFail));
    EXPECT_EQ(s.Failures(), std::vector<uint64_t>{kReadOTPFail});
    EXPECT_EQ(s.Bytes(0, kOtpSize), before) << "nothing programmed";
  }
}

// What a power loss at any byte, or part-way through a byte, of the second block's write
// leaves: torn data behind the first block, a torn correction entry, a torn block record. The
// same block written again completes it in place; another block is refused (41939) and
// programs nothing.
TEST(OtpWriteTest, ATornWriteIsCompletedByTheSameBlockAndRefusedToAnother) {
  // Address 700, byte 100 of the second block. It makes the second write need a correction entry,
  // so there is one to tear.
  constexpr uint32_t kFailing = kLength + 100;  // a cell of the second block that never takes
  const Bytes first = OtpTestData(kLength, 1), second = OtpTestData(kLength, 2);
  const Bytes record = RecordOf(kLength, kLength, kVdFlagCode);  // 02 58 02 58 55
  const Bytes entry = EntryOf(kFailing, second[100]);
  struct Row {
    const char* name;
    std::function<void(COtpTestStation&)> tear;  // from the second block complete
    // Fewer than eight bytes in a row are not taken for a write cut short: another block is
    // programmed over them, its bits that do not take kept as corrections.
    bool anotherRefused = true;
  };
  auto record1 = [](COtpTestStation& s, Bytes bytes) { PokeRecord(s, 1, bytes); };
  // Rewinds to a cut during the data. Entry and record are cleared because they are written after
  // it. The returned lambda copies n, torn and the block, since it runs after keep has returned.
  auto keep = [&](size_t n, Bytes torn = {}) {
    // The first n bytes of the second block, then the torn ones; nothing after.
    return [=](COtpTestStation& s) {
      Bytes bytes(second.begin(), second.begin() + n);
      bytes.insert(bytes.end(), torn.begin(), torn.end());
      // Blanks the rest of the block, which the finished write had programmed.
      bytes.resize(kLength, 0);
      s.otp->Poke(kLength, bytes);
      // With n = 300 the line above also sets byte 100, which this cell can never hold, so it goes
      // back to 0.
      s.otp->Poke(kFailing, Bytes{0});
      s.otp->Poke(EccEntryAddress(1), Bytes(4, 0));
      PokeRecord(s, 1, Bytes(5, 0));
    };
  };
  // Rewinds to a cut during the correction entry: the data stays complete and the record, which is
  // written after the entry, is blank.
  auto entryAs = [&](Bytes torn) {
    return [=](COtpTestStation& s) {
      s.otp->Poke(EccEntryAddress(1), torn);
      PokeRecord(s, 1, Bytes(5, 0));
    };
  };
  const Row rows[] = {
      {"data cut after 10 bytes", keep(10)},
      {"data cut part-way through byte 5", keep(5, {uint8_t(second[5] & 0x0F)}), false},
      {"data cut part-way through byte 12", keep(12, {uint8_t(second[12] & 0x81)})},
      {"data cut after 300 bytes", keep(300)},
      {"data cut part-way through byte 300", keep(300, {uint8_t(second[300] & 0xF0)})},
      {"the correction entry cut after 2 bytes", entryAs({entry[0], entry[1], 0, 0})},
      {"the correction entry cut part-way through its flag",
       entryAs({entry[0], entry[1], entry[2], 0x18})},
      {"the record cut after 1 byte",
       [&](COtpTestStation& s) {
         record1(s, {0x02, 0, 0, 0, 0});
       }},
      {"the record cut part-way through its second byte",
       [&](COtpTestStation& s) {
         // 0x48 has some of the bits of 0x58 and no others, as a byte cut off during programming
         // would.
         record1(s, {0x02, 0x48, 0, 0, 0});
       }},
      {"the record cut after 3 bytes",
       [&](COtpTestStation& s) {
         record1(s, {0x02, 0x58, 0x02, 0, 0});
       }},
      {"the record cut part-way through its flag",
       [&](COtpTestStation& s) {
         // 0x14 is likewise part of 0x55, the code flag, so writing the same record again can
         // still complete it.
         record1(s, {0x02, 0x58, 0x02, 0x58, 0x14});
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The torn records above are written out as literals; this stops the test if they no longer
    // match the real record.
    ASSERT_EQ(record, (Bytes{0x02, 0x58, 0x02, 0x58, kVdFlagCode}));
    for (bool same : {true, false}) {
      SCOPED_TRACE(same ? "the same block" : "another block");
      COtpTestStation s;
      // Set before both writes, though just the second reaches this cell, so that its correction
      // is in place when the tearing starts.
      s.otp->SetFailingByte(kFailing);
      ASSERT_EQ(OtpWriteBlock(s, first), 1);
      ASSERT_EQ(OtpWriteBlock(s, second), 1);
      ASSERT_EQ(s.Record(1), record);
      ASSERT_EQ(s.Entry(1), entry);
      // Undo what the second block's records superseded: a power loss came before it.
      PokeRecord(s, 0, RecordOf(0, kLength, kVdFlagCode));
      row.tear(s);
      s.posts.clear();
      // Taken after the tear, so a refusal is compared with the torn state and not with the
      // finished write.
      const Bytes before = s.Bytes(0, kOtpSize);

      uint32_t code = 0;
      const Bytes data = same ? second : OtpTestData(kLength, 9);
      const bool refused = !same && row.anotherRefused;
      EXPECT_EQ(OtpWriteBlock(s, data, 1, &code), refused ? 0 : 1);
      // Holds for the refused block too: its reason comes back in code and is not posted as a
      // failure.
      EXPECT_EQ(s.Failures(), std::vector<uint64_t>{});
      if (!refused) {
        ExpectBootsWith(s, data);
        // The block must start at 600 again, not behind the torn bytes, or the space would be
        // lost.
        EXPECT_EQ(s.otp->BootBlock(kVdFlagCode)->address, kLength) << "where it was cut";
      } else {
        EXPECT_EQ(code, uint32_t(kOTPRepairFailPleaseSetOriginalFw));
        EXPECT_EQ(s.Bytes(0, kOtpSize), before) << "a refused repair programs nothing";
        // Record 0 still has its code flag, so a refusal leaves the older image able to boot.
        ExpectBootsWith(s, first);
      }
    }
  }
}

// Checks the parameter sent with each write: for data it is the number of corrections still free,
// here 16 - 12 = 4, while the two table writes carry 8.
TEST(OtpWriteTest, TablesAreWrittenWithTheirParameterAndDataWithTheAllowance) {
  COtpTestStation s;
  // Twelve entries already used (outside the data area): four are left for this write.
  for (uint32_t k = 1; k <= 12; ++k) s.otp->Poke(EccEntryAddress(k), EntryOf(0x3F60 + k, 1));
  // One failing byte forces a correction entry; without it there would be no entry write between
  // the data and the record.
  s.otp->SetFailingByte(5);
  const Bytes data = OtpTestData(kLength);
  ASSERT_EQ(OtpWriteBlock(s, data), 1);
  // The data chunk, then the correction entry and the block record.
  EXPECT_EQ(s.writeParameters, (std::vector<uint16_t>{4, 8, 8}));
  // Entries 1 to 12 are taken, so the new correction goes into the next one.
  EXPECT_EQ(s.Entry(13), EntryOf(5, data[5]));
}

}  // namespace
