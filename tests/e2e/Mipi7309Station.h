#pragma once

#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/Config.h"
#include "base/StationValues.h"
#include "device/Station.h"
#include "image/ImageBuilder.h"
#include "image/SerialInsertion.h"
#include "sim/bridge/SimMipiBridge.h"
#include "sim/controller/SimSpiFlash.h"
#include "tests/device/SimCameraBench.h"
#include "transport/CamDev.h"

// The 7309's own image: a configuration header in front, whose first two bytes the 7309's
// boot code takes as its tag, and code behind it.
inline std::vector<uint8_t> Image7309(uint8_t seed, size_t size) {
  const CImageLayout layout{0, 512, 0, 0xFF, "VTX7309"};
  std::vector<uint8_t> image =
      CImageBuilder(layout, 0xFF).StorageKind(0x55).ImageSize(size).Build();
  for (size_t i = 1024; i < image.size(); ++i) image[i] = uint8_t(seed + i * 7 + (i >> 8));
  return image;
}

// A station with one camera: a controller working as the MIPI bridge (its interface mode
// text "MIPI IO", or "MIPISIM" whose power control is never switched) with a 7309 behind it
// that runs an older image, and a program folder holding the new one.
class C7309TestStation {
 public:
  C7309TestStation(const char* modeText, size_t imageSize)
      : old(Image7309(0x30, imageSize)), image(Image7309(0x91, imageSize)) {
    char dir[] = "/tmp/lc_7309_XXXXXX";
    EXPECT_TRUE(mkdtemp(dir));
    m_dir = std::string(dir) + "/";
    SetIcIniType(0);
    SetEditionValue(2);
    ConfigIni().Clear();
    ConfigIni().WriteInt("Lumicarve Config", "MIPI Camera", 1, true);

    CSimControllerConfig config;
    std::array<uint8_t, 8> mode = {};
    std::copy_n(modeText, 7, mode.begin());
    config.interfaceModeText = mode;
    config.vendorRequestsV1 = false;
    config.vendorRequestsV2 = false;
    // The bridge runs its own vendor code: its flash carries the controller's tag.
    auto own = std::make_unique<CSimSpiFlash>(&bench.clock);
    const uint8_t ownTag[2] = {0x55, 0xAA};
    own->Poke(0, ownTag);
    controller = &bench.AddCamera("VTX7309", std::move(own), 1, config);
    controller->SetCodeMode(SimCodeMode::kCache);
    controller->AttachI2cTarget(CSimMipiBridge::kSlave, &bridge);
    bridge.Flash().Poke(0, old);
    bridge.SetMode(CSimMipiBridge::kModeNewCode);

    std::ofstream(ImagePath(), std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));

    CStationEnvironment environment;
    environment.serialSource = &m_serial;
    environment.programDirectory = m_dir;
    environment.messageBox = [this](const std::string& text) { messages.push_back(text); };
    station = std::make_unique<CStation>(environment);
    bench.Attach(station->Cam());
    station->InitStation();
  }
  ~C7309TestStation() {
    station.reset();
    ConfigIni().Clear();
    std::filesystem::remove_all(m_dir);
  }
  C7309TestStation(const C7309TestStation&) = delete;
  C7309TestStation& operator=(const C7309TestStation&) = delete;

  std::string ImagePath() const { return m_dir + "fw7309.vxf"; }

  std::vector<uint8_t> Flash() {
    std::vector<uint8_t> bytes(image.size());
    bridge.Flash().Peek(0, bytes);
    return bytes;
  }

  const std::vector<uint8_t> old;
  const std::vector<uint8_t> image;
  CSimCameraBench bench;
  CSimMipiBridge bridge;
  CSimController* controller = nullptr;
  std::vector<std::string> messages;
  std::unique_ptr<CStation> station;

 private:
  // The 7309 receives its image as loaded: nothing asks for a serial number.
  class CNoSerial final : public ISerialNumberSource {
   public:
    std::string SerialNumber() const override { return "UNUSED01"; }
  };

  std::string m_dir;
  CNoSerial m_serial;
};
