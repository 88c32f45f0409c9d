#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DeviceMonitor.h"
#include "platform/Event.h"
#include "transport/CamDev.h"
#include "transport/KvCam.h"

// The camera layer's process-wide state, shared by its entry points and the reset.
struct CCamLayerState {
  CCamEnvironment env;
  std::unique_ptr<CCamDev> current;
  DevInst lastDevInst = 0;
  // The current camera's wake event; set by KvCam_Wake and by the removal of the device
  // a reset waits to see leave.
  CEvent wake{true};

  // Guards `current` against KvCam_Wake and the monitor's thread, and the fields below.
  std::mutex mutex;
  // The device node whose removal a reset is waiting for, and whether it was seen.
  std::string watchedIdentifier;
  uint8_t watchedBus = 0;
  uint8_t watchedDevice = 0;
  bool watchedRemoved = false;
  // Set when a camera function arrives while a removal is watched: the reset's search for
  // the camera coming back waits on it instead of sleeping out whole rounds.
  CEvent arrival{false};
};

CCamLayerState& CamLayer();

// Makes the camera object for a listed function by the transport selection; on success it
// becomes the current camera. 0 or an error.
uint32_t KvCam_CreateCamera(DevInst devInst);
// Fills a camera-stack record (the extension unit through the camera driver). 0 or an error.
uint32_t KvCam_FillStackRecord(CCamDevRecord* record, DevInst devInst, CCamDevRecord::Kind kind);
void KvCam_SetCurrent(std::unique_ptr<CCamDev> camera);

// Starts watching for the removal of a device node; the wake event is set when it goes.
void KvCam_WatchRemoval(const UsbCameraFunction& function);
// Whether the watched node left the bus since the watch began; ends the watch.
bool KvCam_EndWatch();
bool KvCam_WatchedRemoved();
