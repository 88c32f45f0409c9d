// The OTP's own tables as the camera answers them: the space report over the block records,
// and a whole block write over an OTP whose block records, correction entries and failure
// lists come from the input. Bytes 0-1 give the block's size and kind, the next 160 the top
// of the OTP (both tables), the next 64 the start of the data area; after them, each write
// takes one byte (0xEE: the command fails) and each failure list its 19 bytes.

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "base/StatusOutput.h"
#include "memory/KvCamStorageCommands.h"
#include "memory/MemoryFlowContext.h"
#include "memory/otp/MpFlowOtp.h"
#include "memory/otp/OtpCommands.h"
#include "memory/otp/OtpHost.h"
#include "memory/otp/OtpMap.h"
#include "memory/otp/OtpSpaceReport.h"
#include "platform/Clock.h"
#include "sim/VirtualClock.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/FuzzTargets.h"
#include "transport/KvCam.h"

namespace {

class CFuzzOtp final : public IMemoryFlowContext, public IOtpHost, public IOtpCommands {
 public:
  explicit CFuzzOtp(CFuzzInput& in) : m_in(in) {}

  std::array<uint8_t, kOtpSize> cells{};
  std::vector<uint8_t> copy;
  std::vector<uint8_t> readBack;

  bool OTP_Write(uint32_t addr, std::span<const uint8_t> bytes, uint16_t) override {
    // Nothing is ever programmed outside the part, and no write straddles the data area and
    // the tables.
    FuzzCheck(addr <= kOtpSize && bytes.size() <= kOtpSize - addr);
    FuzzCheck(addr >= kOtpDataEnd || addr + bytes.size() <= kOtpDataEnd);
    if (m_in.Byte() == 0xEE) return false;
    for (size_t i = 0; i < bytes.size(); ++i) cells[addr + i] |= bytes[i];
    return true;
  }
  bool OTP_Read(uint32_t addr, std::span<uint8_t> out) override {
    FuzzCheck(addr <= kOtpSize && out.size() <= kOtpSize - addr);
    std::memcpy(out.data(), cells.data() + addr, out.size());
    return true;
  }
  bool OTP_ReadProgramFailAdr(std::span<uint8_t, kFailureListSize> out) override {
    std::fill(out.begin(), out.end(), 0);
    const auto list = m_in.Take(kFailureListSize);
    std::copy(list.begin(), list.end(), out.begin());
    return true;
  }
  bool ReadMem(uint32_t, std::span<uint8_t> out) override {
    for (uint8_t& b : out) b = m_in.Byte() & ~kOtpLockBit;
    return true;
  }

  IOtpCommands& OtpCommands() override { return *this; }
  std::vector<uint8_t>& CopyBuffer() override { return copy; }
  void ShowMessage(const std::string&) override {}

  IStorageCommands& Commands() override { return m_noStorage; }
  bool IsStopRequested() override { return false; }
  uint32_t OptionWord() override { return kOptionRestartOnNewCode | kOptionWriteVerifyTag; }
  bool RestartOnNewCode() override { return true; }
  bool IsCacheMode() override { return true; }
  std::optional<std::span<uint8_t>> ReplaceReadBackBuffer(size_t size) override {
    readBack.assign(size, 0);
    return std::span<uint8_t>(readBack);
  }
  std::span<uint8_t> ReadBackBuffer() override { return readBack; }
  uint32_t TagAddress() override { return 0; }
  std::string IcName() override { return "VTX7324"; }
  bool GpioFlag() override { return false; }
  bool ConfigAtStart() override { return true; }

 private:
  CFuzzInput& m_in;
  CKvCam m_noCamera;
  CKvCamStorageCommands m_noStorage{m_noCamera};
};

}  // namespace

int FuzzOtpTables(const uint8_t* data, size_t size) {
  static CVirtualClock clock;
  CScopedClock scoped(clock);
  CFuzzInput in(data, size);
  const uint8_t sizeByte = in.Byte(), kind = in.Byte() & 1;
  const uint32_t length = 1 + uint32_t(sizeByte) * 24;
  CFuzzOtp otp(in);
  const auto top = in.Take(kOtpSize - kOtpDataEnd);
  std::copy(top.begin(), top.end(), otp.cells.begin() + kOtpDataEnd);
  const auto start = in.Take(64);
  std::copy(start.begin(), start.end(), otp.cells.begin());

  const COtpSpace space = OtpSpaceReport(
      std::span<const uint8_t>(otp.cells).subspan(kVdTableAddress, kVdTableSize), length);
  FuzzCheck(space.used >= 0 && space.used <= 2 * 0xFFFF);
  FuzzCheck(space.free >= 0 && space.remainingTimes >= 0);

  std::vector<uint8_t> block(length);
  for (uint32_t i = 0; i < length; ++i) block[i] = uint8_t(1 + i * 37 % 255);
  otp.copy = block;
  CMpFlow_OTP flow(otp, otp);
  COtpSpace before;
  flow.OtpSpaceReport(length, before);
  flow.OTP_UpdateEx_Cmd2(kind, block.data(), length);
  std::vector<uint8_t> read(256);
  flow.OTP_ReadEx_Cmd2(kOtpDataEnd - 256, 256, read.data(), false);
  return 0;
}

std::vector<std::vector<uint8_t>> OtpTableSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  auto make = [](uint8_t sizeByte, uint8_t kind) {
    std::vector<uint8_t> seed = {sizeByte, kind};
    seed.resize(2 + (kOtpSize - kOtpDataEnd) + 64, 0);
    return seed;
  };
  // A blank part.
  seeds.push_back(make(40, 1));
  // One code block recorded at 0 and a correction entry in use; the next write reports two
  // failing bytes, then none.
  std::vector<uint8_t> used = make(20, 0);
  auto at = [&](uint32_t address) { return used.begin() + 2 + (address - kOtpDataEnd); };
  const uint8_t record[5] = {0x00, 0x00, 0x02, 0x00, kVdFlagCode};
  std::copy(record, record + 5, at(VdRecordAddress(0)));
  const uint8_t entry[4] = {0x00, 0x10, 0x5A, kEccInUse};
  std::copy(entry, entry + 4, at(EccEntryAddress(1)));
  for (size_t i = 0; i < 64; ++i) used[2 + (kOtpSize - kOtpDataEnd) + i] = uint8_t(i + 1);
  const uint8_t failures[] = {0x00, 0x02, 0x02, 0x05, 0x02, 0x09};
  used.insert(used.end(), std::begin(failures), std::end(failures));
  used.resize(used.size() + 13, 0);
  seeds.push_back(std::move(used));
  return seeds;
}
