#pragma once

#include <memory>
#include <string>

class CIniFile;
class CKvCam;
class CScopedClock;
class CSimStation;
class ICommandLock;
class IDeviceEnumerator;
class IDeviceMonitor;

// What the camera layer works with for one run of the burner: the simulated station when
// config.ini has the section "Lumicarve Simulator" with its "Cameras", else the real
// backends (libudev, libusb, V4L2) with the cross-process command lock. While open, the
// camera layer is attached to them and, for the simulated station, its virtual clock is the
// process clock.
class CStationBackends {
 public:
  CStationBackends();
  ~CStationBackends();
  CStationBackends(const CStationBackends&) = delete;
  CStationBackends& operator=(const CStationBackends&) = delete;

  // false with a message for the operator when they cannot be set up. While open, `camera`
  // works with them.
  bool Open(const CIniFile& config, const std::string& stationDir, int transportSelection,
            CKvCam& camera, std::string& error);
  void Close();

  // A monitor of its own for the dialog's device changes (the camera layer has another).
  IDeviceMonitor* DialogMonitor() { return m_dialogMonitor.get(); }
  // Null unless the station is simulated.
  CSimStation* SimStation() { return m_sim.get(); }

 private:
  std::unique_ptr<CSimStation> m_sim;
  std::unique_ptr<CScopedClock> m_clock;
  std::unique_ptr<IDeviceEnumerator> m_enumerator;
  std::unique_ptr<ICommandLock> m_lock;
  std::unique_ptr<IDeviceMonitor> m_cameraMonitor;
  std::unique_ptr<IDeviceMonitor> m_dialogMonitor;
  CKvCam* m_camera = nullptr;
};
