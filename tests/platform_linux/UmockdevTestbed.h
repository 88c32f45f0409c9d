#pragma once

#include <umockdev.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ExtensionUnitControl.h"
#include "platform/UsbDevice.h"
#include "tests/platform_linux/UsbfsIoctlHandler.h"
#include "tests/platform_linux/UvcVideoIoctlHandler.h"

// A camera to plug into the emulated kernel.
struct EmulatedCamera {
  std::string location = "1-2";  // its parent (root hub or hub) must be plugged in already
  uint8_t deviceNumber = 5;
  bool driverBound = true;  // uvcvideo holds the control interface and has made a video node
  std::string product = "Test Camera";             // empty: no product string in sysfs
  IUsbDevice* usb = nullptr;                       // answers usbfs; its descriptors fill sysfs
  IExtensionUnitControl* extensionUnit = nullptr;  // answers the video node
};

// A umockdev testbed for the lifetime of the object: fake sysfs and /dev for the process,
// with usbfs and video nodes answered in-process. Needs the umockdev preload library.
class CUmockdevTestbed {
 public:
  // True when the process runs with libumockdev-preload loaded.
  static bool Preloaded();

  CUmockdevTestbed();
  ~CUmockdevTestbed();
  CUmockdevTestbed(const CUmockdevTestbed&) = delete;
  CUmockdevTestbed& operator=(const CUmockdevTestbed&) = delete;

  // speed: the root hub's "speed" attribute ("480", "5000", ...)
  void AddRootHub(uint8_t bus, const std::string& speed);
  void AddHub(const std::string& location, uint8_t deviceNumber);
  // Returns the sysfs path of the camera's control interface.
  std::string Plug(const EmulatedCamera& camera);
  // Unplugs a device and everything below it, as the kernel reports it: remove events for
  // the children first, then the device; the device's open nodes fail with ENODEV.
  void Unplug(const std::string& location);

  // Sends a uevent ("bind", "unbind", "change") for the camera's control interface.
  void InterfaceUevent(const std::string& location, const char* action);

  CUsbfsIoctlHandler& Usbfs(const std::string& location);
  std::string SysPath(const std::string& location) const;

 private:
  struct Node {
    std::string sysPath;
    std::string devNode;  // "/dev/..."
    std::string parent;   // location of the parent device
    std::unique_ptr<CUsbfsIoctlHandler> usbfs;
    std::unique_ptr<CUvcVideoIoctlHandler> video;
    std::string videoSysPath, videoNode, interfaceSysPath;
  };

  void Add(const std::string& description);
  void Attach(const std::string& devNode, UMockdevIoctlBase* handler);
  void Detach(const std::string& devNode);
  void RemovePath(const std::string& sysPath, const std::string& devNode);

  UMockdevTestbed* m_testbed;
  std::map<std::string, Node> m_nodes;  // by location ("1-2", "usb1")
  std::vector<std::string> m_attached;
  // Handlers of unplugged devices stay alive: their clients may still hold open nodes.
  std::vector<std::unique_ptr<CUsbfsIoctlHandler>> m_goneUsbfs;
  std::vector<std::unique_ptr<CUvcVideoIoctlHandler>> m_goneVideo;
  int m_nextVideo = 0;
};
