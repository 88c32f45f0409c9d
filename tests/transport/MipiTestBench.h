#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DebugChannel.h"
#include "sim/bridge/SimMipiBridge.h"
#include "sim/controller/SimSpiFlash.h"
#include "tests/device/SimCameraBench.h"
#include "transport/CamDev.h"
#include "transport/KvCam.h"
#include "transport/KvCamBridge.h"
#include "transport/MipiVendorCmd.h"

// A camera controller in "MIPI IO" mode with the simulated bridge and its 7309 on its I2C
// bus, opened as the current camera, and the debug lines it writes.
class CMipiTestBench {
 public:
  explicit CMipiTestBench(CSimMipiBridgeConfig bridgeConfig = {}, const char* modeText = "MIPI IO")
      : bridge(bridgeConfig), m_lines([this](std::string_view text) {
          std::lock_guard lock(m_mutex);
          m_text.append(text);
        }) {
    CSimControllerConfig config;
    std::array<uint8_t, 8> mode = {};
    std::copy_n(modeText, std::min<size_t>(7, std::char_traits<char>::length(modeText)),
                mode.begin());
    config.interfaceModeText = mode;
    // The bridge's controller offers only its extension unit.
    config.vendorRequestsV1 = false;
    config.vendorRequestsV2 = false;
    controller =
        &bench.AddCamera("VTX7309", std::make_unique<CSimSpiFlash>(&bench.clock), 1, config);
    controller->AttachI2cTarget(CSimMipiBridge::kSlave, &bridge);
    bench.cam.KvCam_BridgeResetState();
    bench.cam.KvCam_BridgeSetup(kBridgeDefaultPieceSize, 0);
    opened = bench.cam.KvCam_OpenFirst(0) != 0;
  }
  ~CMipiTestBench() {
    bench.cam.KvCam_Close();
    bench.cam.KvCam_BridgeResetState();
  }

  CMipiVendorCmd* Mipi() {
    CCamDev* camera = bench.cam.CurrentCamera();
    return camera ? dynamic_cast<CMipiVendorCmd*>(camera->MipiVendorCmd()) : nullptr;
  }
  std::string Text() {
    std::lock_guard lock(m_mutex);
    return m_text;
  }
  // The bytes of every command the bridge took, in order.
  std::vector<std::vector<uint8_t>> CommandBytes() {
    std::vector<std::vector<uint8_t>> out;
    for (const CSimBridgeCommand& c : bridge.Commands()) out.push_back(c.bytes);
    return out;
  }
  std::vector<int> Mailboxes() {
    std::vector<int> out;
    for (const CSimBridgeCommand& c : bridge.Commands()) out.push_back(c.mailbox);
    return out;
  }

  CSimCameraBench bench;
  CSimMipiBridge bridge;
  CSimController* controller = nullptr;
  bool opened = false;

 private:
  std::mutex m_mutex;
  std::string m_text;
  CDebugChannelSubscription m_lines;
};
