#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/VirtualClock.h"
#include "sim/bus/SimBus.h"
#include "sim/controller/SimControllerFamily.h"

class CIniFile;
class CSimController;
class ICommandLock;

inline constexpr const char* kSimSection = "Lumicarve Simulator";
inline constexpr const char* kSimCamerasKey = "Cameras";

// One entry of the "Cameras" list: a built-in controller and the storage it boots from.
struct CSimCameraSpec {
  std::string name;  // as written
  int catalogueRow = -1;
  const CSimControllerFamily* family = nullptr;
  SimStorageKind storage = SimStorageKind::kSpiFlash;  // the kind the camera gets
  uint32_t storageSize = 0;
  uint8_t erasedValue = 0xFF;
  std::string note;  // why the storage differs from the one asked for, when it does
};

// "VTX7368/7372, VTX7372:eeprom16": display names or "Ic Name"s of the built-in catalogue,
// each optionally with ":" and flash, eeprom8, eeprom16, mtp or otp. False with a message
// naming the first entry that is not understood.
bool ParseSimCameras(std::string_view value, std::vector<CSimCameraSpec>& out, std::string& error);

// The simulated station: the cameras that config.ini's section "Lumicarve Simulator" lists,
// camera N at port N of one hub, each keeping its code storage in "sim/camera-N.bin" of the
// station directory between runs.
class CSimStation {
 public:
  // Whether config.ini selects the simulator (the section with its "Cameras" key).
  static bool Selected(const CIniFile& config);
  // nullptr and a message when the list is wrong or a storage file cannot be used.
  static std::unique_ptr<CSimStation> Create(const CIniFile& config, const std::string& stationDir,
                                             std::string& error);
  static std::unique_ptr<CSimStation> Create(const std::vector<CSimCameraSpec>& cameras,
                                             const std::string& stationDir, std::string& error);
  ~CSimStation();
  CSimStation(const CSimStation&) = delete;
  CSimStation& operator=(const CSimStation&) = delete;

  CVirtualClock& Clock() { return m_clock; }
  CSimBus& Bus() { return m_bus; }
  ICommandLock& CommandLock() { return *m_lock; }
  size_t CameraCount() const { return m_cameras.size(); }
  CSimController& Camera(size_t index);
  const CSimCameraSpec& Spec(size_t index) const;
  // The messages of the set-up (storage kinds that fell back).
  std::vector<std::string> Notes() const;

 private:
  class CStorageFile;
  struct CCamera;

  CSimStation();

  CVirtualClock m_clock;
  CSimBus m_bus;
  std::unique_ptr<ICommandLock> m_lock;
  std::vector<std::unique_ptr<CCamera>> m_cameras;
};
