/*
 * Chooses between a simulated station and the real device backends and lends the chosen parts to
 * the camera layer. This object owns the parts and the camera gets plain pointers, so they have to
 * stay alive until Close detaches it. Open begins with Close, which lets one object serve several
 * runs.
 */
#include "app/StationBackends.h"

#include "app/ThreadFlag.h"
#include "base/Config.h"
#include "base/IniFile.h"
#include "platform/Clock.h"
#include "platform/CommandLock.h"
#include "platform/DeviceEnumerator.h"
#include "platform/DeviceMonitor.h"
#include "platform/I2cHost.h"
#include "sim/station/SimStation.h"
#include "transport/KvCam.h"

namespace {
constexpr const char* kCommandLockName = "ICOperateSync_2014_3_28";
}  // namespace

CStationBackends::CStationBackends() = default;

CStationBackends::~CStationBackends() { Close(); }

bool CStationBackends::Open(const CIniFile& config, const std::string& stationDir,
                            int transportSelection, CKvCam& camera, std::string& error) {
  Close();
  CCamEnvironment environment;
  environment.transportSelection = transportSelection;
  // Asked afresh at each poll, so a stop set after Open is still seen.
  environment.stopRequested = [] { return IsStopRequested() != 0; };
  if (CSimStation::Selected(config)) {
    m_sim = CSimStation::Create(config, stationDir, error);
    if (!m_sim) return false;
    m_clock = std::make_unique<CScopedClock>(m_sim->Clock());
    environment.enumerator = &m_sim->Bus().Enumerator();
    environment.commandLock = &m_sim->CommandLock();
    m_cameraMonitor = m_sim->Bus().CreateMonitor();
    m_dialogMonitor = m_sim->Bus().CreateMonitor();
  } else {
    std::string whyNot;
    // The lock comes first, so a failure here returns before an enumerator or monitor exists and
    // with the camera still detached.
    m_lock = OpenCommandLock(kCommandLockName, &whyNot);
    if (!m_lock) {
      error = "the command lock cannot be used (" + whyNot + ")";
      return false;
    }
    m_enumerator = CreateDeviceEnumerator();
    environment.enumerator = m_enumerator.get();
    // A MIPI bridge wired to the host's own I2C controller: the adapter's number, -1 none.
    environment.i2cHost =
        CreateI2cHostOpener(config.ReadInt(kConfigSection, "I2C Host Adapter", -1));
    environment.commandLock = m_lock.get();
    m_cameraMonitor = CreateDeviceMonitor();
    m_dialogMonitor = CreateDeviceMonitor();
  }
  environment.monitor = m_cameraMonitor.get();
  camera.KvCam_SetEnvironment(environment);
  // Remembered only after a successful setup, so Close detaches just a camera that was attached.
  m_camera = &camera;
  return true;
}

// The order matters: the camera lets go of its pointers first, then the monitors and the scoped
// clock go before the simulated station they came from. A second call finds nothing left to
// release.
void CStationBackends::Close() {
  if (m_camera) m_camera->KvCam_SetEnvironment({});
  m_camera = nullptr;
  m_dialogMonitor.reset();
  m_cameraMonitor.reset();
  m_clock.reset();
  m_sim.reset();
  m_enumerator.reset();
  m_lock.reset();
}
