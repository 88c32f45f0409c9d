#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/StatusOutput.h"
#include "platform/Clock.h"
#include "platform/CommandLock.h"
#include "platform/DeviceMonitor.h"
#include "sim/VirtualClock.h"
#include "sim/bus/SimBus.h"
#include "sim/controller/SimBootIdentity.h"
#include "sim/controller/SimController.h"
#include "sim/controller/SimControllerFamily.h"
#include "transport/KvCam.h"

// Status messages as the dialog would receive them.
class CRecordedStatus final : public IStatusTarget {
 public:
  struct Post {
    uint32_t message;
    uint64_t wParam;
  };
  void PostStatus(uint32_t message, uint64_t wParam, int64_t) override {
    posts.push_back({message, wParam});
  }
  std::vector<uint64_t> Of(uint32_t message) const {
    std::vector<uint64_t> values;
    for (const Post& p : posts)
      if (p.message == message) values.push_back(p.wParam);
    return values;
  }
  std::vector<Post> posts;
};

// Simulated cameras on one hub ("1-1") of the simulated bus, driven through a camera session
// on the virtual clock. After a reset a camera leaves the bus and comes back at its port as a
// new device, as a real one re-enumerates; its running code presents the USB identity its
// stored image carries. The bench has a session of its own (cam); a station's is attached to
// the bench with Attach. The bench outlives every session attached to it.
class CSimCameraBench {
 public:
  CSimCameraBench() : m_scopedClock(clock), m_hub(bus.AddHub("1-1")) {
    m_lock = CreateInProcessCommandLock();
    Attach(cam);
    SetStatusTarget(&status);
    SetErrorCode(0);
  }
  ~CSimCameraBench() {
    SetStatusTarget(nullptr);
    cam.KvCam_SetEnvironment({});
  }

  // The bench's bus and command lock, with a monitor of the session's own.
  void Attach(CKvCam& session, int transportSelection = 0) {
    m_monitors.push_back(bus.CreateMonitor());
    CCamEnvironment environment;
    environment.enumerator = &bus.Enumerator();
    environment.monitor = m_monitors.back().get();
    environment.commandLock = m_lock.get();
    environment.transportSelection = transportSelection;
    environment.stopRequested = [this] { return stop.load(); };
    session.KvCam_SetEnvironment(environment);
  }
  CSimCameraBench(const CSimCameraBench&) = delete;
  CSimCameraBench& operator=(const CSimCameraBench&) = delete;

  CSimController& AddCamera(const char* family, std::unique_ptr<ISimCodeStorage> storage,
                            uint8_t port, CSimControllerConfig config = {}) {
    return AddCamera(FindSimControllerFamily(family), std::move(storage), port, config);
  }
  CSimController& AddCamera(const CSimControllerFamily* family,
                            std::unique_ptr<ISimCodeStorage> storage, uint8_t port,
                            CSimControllerConfig config = {}) {
    config.family = family;
    auto controller =
        std::make_shared<CSimController>(&clock, std::move(storage), std::move(config));
    SimPresentStoredIdentity(*controller);
    return bus.Camera(bus.AddCamera(m_hub, port, std::move(controller)));
  }

  // The cable pulled out.
  void Unplug(size_t index) { bus.Unplug(index); }

  CVirtualClock clock;
  CSimBus bus;
  CRecordedStatus status;
  // The stop request the attached sessions see.
  std::atomic<bool> stop{false};

 private:
  CScopedClock m_scopedClock;
  size_t m_hub;
  std::vector<std::unique_ptr<IDeviceMonitor>> m_monitors;
  std::unique_ptr<ICommandLock> m_lock;

 public:
  CKvCam cam;
};
