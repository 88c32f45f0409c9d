/*
 * Takes a simulated OTP camera through the whole station: it builds an image with a small cache
 * code, writes it to a temporary directory, lists the camera, prepares and runs the burn, then
 * lists it again. Results are read from the status messages the bench records and from the
 * simulated OTP itself. The calls build on one another, since the burn needs the listed camera and
 * the second listing needs the device closed first. The ini settings are shared by the whole
 * process, so they are cleared before and after.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/Config.h"
#include "base/StationValues.h"
#include "device/DevFlow.h"
#include "device/OtpDownload.h"
#include "device/Station.h"
#include "image/ChipModels.h"
#include "image/ImageBuilder.h"
#include "image/SerialInsertion.h"
#include "platform/SystemInformation.h"
#include "sim/controller/SimOtp.h"
#include "tests/device/SimCameraBench.h"
#include "tests/memory/OtpTestStation.h"

namespace {

class CNoSerial final : public ISerialNumberSource {
 public:
  std::string SerialNumber() const override { return "SN0042"; }
};

class CBoard final : public ISystemInformation {
 public:
  std::string BoardProduct() override { return "SIM-BOARD"; }
};

// An OTP camera through the whole station: listed with its OTP space, burned by the OTP
// handler's download, restarted on the code the OTP now holds.
TEST(OtpHandlerTest, AnOtpCameraIsListedWithItsSpaceAndTakesTheImage) {
  // A fresh directory: one named after the pid alone may hold what a dead process left.
  std::string pattern = (std::filesystem::temp_directory_path() / "lumicarve-otp-XXXXXX").string();
  // mkdtemp replaces the six X characters in the string's own buffer, so pattern names the real
  // directory only after this call.
  ASSERT_TRUE(::mkdtemp(pattern.data()));
  const std::filesystem::path dir = pattern;
  SetIcIniType(0);
  SetEditionValue(2);
  ConfigIni().Clear();

  const CImageLayout layout{0, 8192, 0, 3, "VTX7357"};
  const std::vector<uint8_t> image = CImageBuilder(layout, layout.chipInfo)
                                         .StorageKind(0x60)
                                         .HwVersion(ModelCodeOfChip(3), 0x0001)
                                         .EepInfo(0x12)
                                         .SmallCache(OtpTestData(400, 3))
                                         .VidPid(0x2E1A, 0x6366, 0x0100)
                                         .String(1, "MAKER")
                                         .Build();
  // The stream below is a temporary that closes at the end of its statement, so the file is
  // complete before the station reads it.
  const std::string path = (dir / "fw.vxf").string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));

  {
    // The inner scope destroys the station and the bench before the settings are cleared and the
    // directory is removed.
    CSimCameraBench bench;
    auto part = std::make_unique<CSimOtp>(&bench.clock);
    // The bench takes ownership of the part below; this plain pointer stays for setting faults and
    // looking at the result.
    CSimOtp* otp = part.get();
    // Byte 30 lies in the first section, which has 15 + 8 + 400 = 423 bytes, so the burn has to
    // pass although one of its bytes does not take.
    otp->SetFailingByte(30);
    CSimController& camera = bench.AddCamera("VTX7357", std::move(part), 1);

    CNoSerial serial;
    CStationEnvironment environment;
    environment.serialSource = &serial;
    environment.systemInformation = std::make_shared<CBoard>();
    environment.programDirectory = dir.string();
    CStation station(environment);
    bench.Attach(station.Cam());
    station.InitStation();
    station.Handler()->Record().image.imagePath = path;

    ASSERT_EQ(station.Handler()->DEV_GetDevcieListForQuillmark(), 1);
    EXPECT_EQ(station.MemoryTypeCode(), 6);
    EXPECT_EQ(station.Handler()->OtpUsedBytes(), 0);
    // One more burn is left because 15.84 KB holds one 8 KB image but not two.
    EXPECT_EQ(station.Handler()->Record().device.otpSpaceText,
              "Used OTP Space: 0.00 KB Free OTP Space: 15.84 KB Remaining Programmable Times: "
              "1.")
        << "the image file is 8 KB";

    ASSERT_EQ(station.PrepareBurn(path), 0u);
    EXPECT_STREQ(station.Handler()->ClassName(), "COTPInfo_USB");
    ASSERT_TRUE(station.RunDownload());
    EXPECT_EQ(bench.status.Of(kMsgFail), std::vector<uint64_t>{});
    EXPECT_EQ(bench.status.Of(kMsgPass), std::vector<uint64_t>{kDownloadOTPSucceed});
    EXPECT_EQ(bench.status.Of(kMsgProgress).back(), 100u);
    EXPECT_EQ(bench.status.Of(kMsgAdvanceSerial).size(), 0u) << "no serial goes into an OTP";
    EXPECT_EQ(camera.CodeMode(), SimCodeMode::kCache);
    ASSERT_TRUE(otp->BootBlock(0x55).has_value());
    EXPECT_EQ(otp->BootBlock(0x55)->bytes, CutOtpSection(image, 0).bytes);
    EXPECT_EQ(otp->BootBlock(0xAA)->bytes, CutOtpSection(image, 1).bytes);

    // Listed again, the camera shows the space the image took.
    // Both sections carry the 15 bytes of the prefix.
    const int32_t used = int32_t(image[3] | image[4] << 8) + 15;
    station.Handler()->DEV_CloseDevice();
    ASSERT_EQ(station.Handler()->DEV_GetDevcieListForQuillmark(), 1);
    // Section 0 takes 423 bytes and section 1 the total less 408, which adds up to the total plus
    // 15; the number covers section data only.
    EXPECT_EQ(station.Handler()->OtpUsedBytes(), used);
  }
  ConfigIni().Clear();
  std::filesystem::remove_all(dir);
}

}  // namespace
