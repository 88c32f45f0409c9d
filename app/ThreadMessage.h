#pragma once

#include <cstdint>
#include <string>

// Thread messages the dialog posts to the worker (WM_USER + n), and the quit message.
enum ThreadMessageId : uint32_t {
  kThreadQuit = 0x0012,
  kThreadDownload = 1073,       // run the burn
  kThreadGetDeviceInfo = 1077,  // read the device information again
  kThreadCheckImage = 1083,     // check the chosen image
  kThreadListCameras = 1084,    // list the cameras, then a detect report
  kThreadRefindCamera = 1085,   // find the selected camera again
  kThreadCloseCamera = 1089,    // close the camera
};

// What the dialog gives the station travels with the message, so that the worker applies
// it on its own thread, between operations, and never under one that is still running.
struct CThreadMessage {
  uint32_t id = 0;
  int32_t index = -1;  // 1085: the camera-list entry chosen
  std::string text;    // 1083: the image path; 1085: the entry's text
};
