#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SampleBurn.h"
#include "SimCameraBench.h"
#include "base/Config.h"
#include "base/StationValues.h"
#include "base/StatusCodes.h"
#include "device/DevFlow.h"
#include "device/Station.h"
#include "sim/controller/SimSpiFlash.h"

namespace {

// The status posts of each thread apart: the status sink is still one for the process.
class CStatusByThread final : public IStatusTarget {
 public:
  void PostStatus(uint32_t message, uint64_t wParam, int64_t) override {
    std::lock_guard lock(m_mutex);
    m_posts[std::this_thread::get_id()].push_back({message, wParam});
  }
  std::vector<uint64_t> Of(std::thread::id thread, uint32_t message) {
    std::lock_guard lock(m_mutex);
    std::vector<uint64_t> values;
    for (const auto& [m, w] : m_posts[thread])
      if (m == message) values.push_back(w);
    return values;
  }

 private:
  std::mutex m_mutex;
  std::map<std::thread::id, std::vector<std::pair<uint32_t, uint64_t>>> m_posts;
};

// A flash image whose configuration is marked valid.
std::vector<uint8_t> MarkedImage() {
  std::vector<uint8_t> image = SampleImage(kFlash7372, 0x10000, "MAKER");
  image[0xF03E] = 0x55;  // the marker of a valid configuration
  image[0xF03F] = 0xAA;
  return image;
}

// One burner of the process: its own station (with its own camera session) and its own image
// and serial number, for the camera at one port.
struct CBurner {
  CBurner(CSimCameraBench& bench, const std::filesystem::path& dir, std::string serialNumber,
          const std::vector<uint8_t>& image)
      : serial(std::move(serialNumber)) {
    std::filesystem::create_directories(dir);
    imagePath = (dir / "fw.vxf").string();
    std::ofstream(imagePath, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    CStationEnvironment environment;
    environment.serialSource = &serial;
    environment.systemInformation = std::make_shared<CFixedBoard>();
    environment.programDirectory = dir.string();
    station = std::make_unique<CStation>(environment);
    bench.Attach(station->Cam());
    station->InitStation();
  }

  CFixedSerial serial;
  std::string imagePath;
  std::unique_ptr<CStation> station;
};

// Two cameras burned at once on two threads of one process, each through a camera session of
// its own: both pass, and each storage holds the image with its own burner's serial number.
TEST(TwoCamerasTest, TwoSessionsBurnTwoCamerasAtOnce) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("lumicarve-two-" + std::to_string(::getpid()));
  SetIcIniType(0);
  SetEditionValue(2);
  ConfigIni().Clear();
  {
    CSimCameraBench bench;
    CStatusByThread status;
    SetStatusTarget(&status);
    const std::vector<uint8_t> image = MarkedImage();
    std::array<CSimController*, 2> cameras{};
    for (uint8_t port = 1; port <= 2; ++port) {
      auto flash = std::make_unique<CSimSpiFlash>(&bench.clock);
      flash->Poke(0, WithSerial(image, kFlash7372, "OLD000" + std::to_string(port)));
      cameras[port - 1] = &bench.AddCamera("VTX7372", std::move(flash), port);
    }
    std::array<std::unique_ptr<CBurner>, 2> burners;
    for (size_t i = 0; i < 2; ++i) {
      burners[i] = std::make_unique<CBurner>(bench, dir / std::to_string(i),
                                             "SN000" + std::to_string(i + 1), image);
      // Each burner's dialog remembers its own camera's port.
      UsbCameraFunction f;
      ASSERT_TRUE(bench.bus.Function(i, f));
      CStation& station = *burners[i]->station;
      station.CameraList().Remember(f.portNumber, f.parentHub.devInst);
      station.Handler()->Record().image.imagePath = burners[i]->imagePath;
      ASSERT_EQ(station.Handler()->DEV_GetDevcieListForQuillmark(), 1);
      ASSERT_EQ(station.Handler()->Record().device.manufacturer, "OLD000" + std::to_string(i + 1));
      ASSERT_EQ(station.PrepareBurn(burners[i]->imagePath), 0u);
    }

    std::array<std::thread::id, 2> ids;
    std::array<bool, 2> ran{};
    std::latch start(2);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < 2; ++i) {
      threads.emplace_back([&, i] {
        ids[i] = std::this_thread::get_id();
        start.arrive_and_wait();
        ran[i] = burners[i]->station->RunDownload();
      });
    }
    for (std::thread& t : threads) t.join();

    for (size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(ran[i]);
      EXPECT_EQ(status.Of(ids[i], kMsgFail), std::vector<uint64_t>{});
      EXPECT_EQ(status.Of(ids[i], kMsgPass), std::vector<uint64_t>{kFirmwareUpdateSucceed});
      const std::vector<uint8_t> expected =
          WithSerial(image, kFlash7372, "SN000" + std::to_string(i + 1));
      std::vector<uint8_t> stored(expected.size());
      cameras[i]->Storage().Peek(0, stored);
      EXPECT_TRUE(stored == expected) << "camera " << i << " holds another image";
      EXPECT_EQ(cameras[i]->CodeMode(), SimCodeMode::kCache);
      EXPECT_EQ(burners[i]->station->Handler()->Record().device.manufacturer,
                "SN000" + std::to_string(i + 1));
    }
    for (auto& burner : burners) burner->station->Handler()->DEV_CloseDevice();
    burners = {};
    SetStatusTarget(&bench.status);
  }
  ConfigIni().Clear();
  std::filesystem::remove_all(dir);
}

}  // namespace
