// The faults the campaign found, each as the burn that showed it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/StatusCodes.h"
#include "device/OtpDownload.h"
#include "image/ChipModels.h"
#include "image/ImageBuilder.h"
#include "sim/controller/SimOtp.h"
#include "sim/station/SimStation.h"
#include "tests/e2e/E2eStation.h"

namespace {

// An MTP tag write that reports success without taking: the camera restarts in its ROM code,
// and the burn is a FAIL, not a PASS.
TEST(FoundFaultTest, AnMtpTagThatDidNotTakeFailsTheBurn) {
  std::string error;
  const std::vector<uint8_t> image = MakeSampleImage("VTX7357", error, "mtp");
  ASSERT_FALSE(image.empty()) << error;
  CE2eStation station;
  station.Prepare("VTX7357:mtp", image);
  bool tagValid = true;
  CBurnRequest request;
  request.beforeBurn = [](CSimStation& sim) {
    CSimFault lost;
    lost.match = [](const CSimTransfer& t) {
      return t.IsVendorRequest() && t.bRequest == 0x3A && t.wIndex == 1 && t.length == 1;
    };
    lost.skip = 1;  // the first such write takes the old tag away before the erase
    lost.lie = true;
    sim.Camera(0).InjectFault(std::move(lost));
  };
  request.afterBurn = [&](CSimStation& sim) { tagValid = sim.Camera(0).StoredCodeIsValid(); };
  const CBurnResult result = station.Burn(request);
  EXPECT_FALSE(tagValid);
  EXPECT_FALSE(result.pass) << station.output;
  EXPECT_EQ(result.code, uint32_t{kDeviceIsNotInCacheMode});
}

// A read of the OTP's block records that shows record 1 in use once, and empty when read
// again: the write took the phantom for the previous block and cleared its own new record on
// the way, so the burn passed with no valid code block left. The new block's record stays.
TEST(FoundFaultTest, APhantomPreviousRecordNeverClearsTheNewBlock) {
  const CImageLayout layout{0, 8192, 0, 3, "VTX7357"};
  std::vector<uint8_t> code(400);
  for (size_t i = 0; i < code.size(); ++i) code[i] = uint8_t(1 + (3 + i * 37) % 255);
  const std::vector<uint8_t> image = CImageBuilder(layout, layout.chipInfo)
                                         .StorageKind(0x60)
                                         .HwVersion(ModelCodeOfChip(3), 0x0001)
                                         .EepInfo(0x12)
                                         .SmallCache(code)
                                         .VidPid(0x2E1A, 0x6366, 0x0100)
                                         .String(1, "MAKER")
                                         .Build();
  CE2eStation station;
  station.Prepare("VTX7357:otp", image);
  std::optional<std::vector<uint8_t>> codeBlock;
  CBurnRequest request;
  request.beforeBurn = [](CSimStation& sim) {
    // The second 8-byte piece of the second whole-table read holds record 1's flag at 1.
    auto tableReads = std::make_shared<int>(0), piece = std::make_shared<int>(-1);
    CSimFault flip;
    flip.match = [tableReads, piece](const CSimTransfer& t) {
      if (t.isCommandBlock) {
        const bool table = t.command.cls == 0x02 && t.command.opcode == 0xD7 &&
                           t.command.address == 0x3F70 && t.command.length == 80;
        *piece = table && ++*tableReads == 2 ? 0 : -1;
        return false;
      }
      const bool dataIn = t.IsClassRequest() && t.Selector() == 11 && (t.bmRequestType & 0x80);
      return dataIn && *piece >= 0 && (*piece)++ == 1;
    };
    flip.alter = [](std::span<uint8_t> bytes) { bytes[1] ^= 0x01; };
    sim.Camera(0).InjectFault(std::move(flip));
  };
  request.afterBurn = [&](CSimStation& sim) {
    auto* otp = dynamic_cast<CSimOtp*>(&sim.Camera(0).Storage());
    ASSERT_NE(otp, nullptr);
    if (auto block = otp->BootBlock(0x55)) codeBlock = block->bytes;
  };
  const CBurnResult result = station.Burn(request);
  if (result.pass) {
    EXPECT_EQ(codeBlock, CutOtpSection(image, 0).bytes) << station.output;
  }
  EXPECT_TRUE(codeBlock.has_value()) << "the new code block keeps its record";
}

}  // namespace
