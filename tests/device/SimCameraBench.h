#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/StatusOutput.h"
#include "image/FirmwareImage.h"
#include "platform/Clock.h"
#include "platform/CommandLock.h"
#include "sim/VirtualClock.h"
#include "sim/bus/SimDeviceEnumerator.h"
#include "sim/bus/SimDeviceMonitor.h"
#include "sim/controller/SimController.h"
#include "sim/controller/SimExtensionUnitControl.h"
#include "sim/controller/SimUsbDevice.h"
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

// Simulated cameras on one hub of a simulated bus, driven through the camera layer on the
// virtual clock. After a reset a camera leaves the bus and comes back at its port as a new
// device, as a real one re-enumerates.
class CSimCameraBench {
 public:
  CSimCameraBench() : m_scopedClock(clock), m_monitor(bus) {
    m_lock = CreateInProcessCommandLock();
    CCamEnvironment environment;
    environment.enumerator = &bus;
    environment.monitor = &m_monitor;
    environment.commandLock = m_lock.get();
    KvCam_SetEnvironment(environment);
    SetStatusTarget(&status);
    SetErrorCode(0);
  }
  ~CSimCameraBench() {
    SetStatusTarget(nullptr);
    KvCam_SetEnvironment({});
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
    auto camera = std::make_unique<CCamera>(*this, port);
    camera->controller =
        std::make_unique<CSimController>(&clock, std::move(storage), std::move(config));
    camera->controller->SetBusListener(camera.get());
    // The running code presents the USB identity its stored image carries.
    const uint32_t configAddress = config.family->configAddress;
    camera->controller->SetBootIdentity(
        [configAddress](const ISimCodeStorage& stored) -> std::optional<CSimUsbIdentity> {
          std::vector<uint8_t> bytes(stored.Size());
          stored.Peek(0, bytes);
          CImageRecord record;
          CImageContext context;
          context.layout.configAddress = configAddress;
          if (!LocateConfigArea(record, context, bytes)) return std::nullopt;
          CSimUsbIdentity identity;
          if (!record.string1.empty()) identity.manufacturer = record.string1;
          return identity;
        });
    CSimController& controller = *camera->controller;
    camera->Plug();
    m_cameras.push_back(std::move(camera));
    return controller;
  }

  void Unplug(size_t index) { m_cameras[index]->Unplug(); }

  CVirtualClock clock;
  CSimDeviceEnumerator bus;
  CRecordedStatus status;

 private:
  struct CCamera final : ISimBusListener {
    CCamera(CSimCameraBench& bench, uint8_t port) : bench(bench), port(port) {}
    void OnLeaveBus() override { Unplug(); }
    void OnReturnToBus() override { Plug(); }
    void Unplug() { bench.bus.Unplug(Identifier()); }
    void Plug() {
      const CSimUsbIdentity identity = controller->PresentedIdentity();
      UsbCameraFunction f;
      f.identifier = Identifier();
      f.interfaceNumber = 0;
      f.locationPath = "1-1." + std::to_string(port);
      f.busNumber = 1;
      f.deviceNumber = ++deviceNumber;
      f.portNumber = port;
      f.vendorId = identity.vendorId;
      f.productId = identity.productId;
      f.bcdDevice = identity.bcdDevice;
      f.manufacturer = identity.manufacturer;
      f.product = identity.product;
      f.serial = identity.serialNumber;
      f.friendlyName = identity.product;
      f.parentHub = {900, "sim:hub"};
      f.ancestors = {{static_cast<DevInst>(800 + port), "sim:usb:" + std::to_string(port)},
                     {900, "sim:hub"},
                     {901, "sim:root"}};
      f.underRootHub = true;
      f.hubSpeedClass = 2;
      bench.bus.Plug(f, std::make_shared<CSimUsbDevice>(*controller),
                     std::make_shared<CSimExtensionUnitControl>(*controller));
    }
    std::string Identifier() const { return "sim:camera:" + std::to_string(port); }

    CSimCameraBench& bench;
    uint8_t port;
    uint8_t deviceNumber = 10;
    std::unique_ptr<CSimController> controller;
  };

  CScopedClock m_scopedClock;
  CSimDeviceMonitor m_monitor;
  std::unique_ptr<ICommandLock> m_lock;
  std::vector<std::unique_ptr<CCamera>> m_cameras;
};
