// The faults the campaign found, each as the burn that showed it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/StatusCodes.h"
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
    lost.lie = true;
    sim.Camera(0).InjectFault(std::move(lost));
  };
  request.afterBurn = [&](CSimStation& sim) { tagValid = sim.Camera(0).StoredCodeIsValid(); };
  const CBurnResult result = station.Burn(request);
  EXPECT_FALSE(tagValid);
  EXPECT_FALSE(result.pass) << station.output;
  EXPECT_EQ(result.code, uint32_t{kDeviceIsNotInCacheMode});
}

}  // namespace
