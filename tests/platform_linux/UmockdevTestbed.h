#pragma once

#include <umockdev.h>

#include <map>
#include <memory>
#include <set>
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
  // uvcvideo holds the control and streaming interfaces and has made a video node, which
  // reaches the camera with UVC class requests over usb.
  bool driverBound = true;
  std::string product = "Test Camera";  // empty: no product string in sysfs
  IUsbDevice* usb = nullptr;            // answers usbfs; its descriptors fill sysfs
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

  // speed: the root hub's "speed" attribute ("480", "5000", ...). controller: the sysfs
  // path of the host controller the root hub belongs to, below /devices; driver: its
  // driver ("xhci_hcd", "ehci-pci", "dummy_hcd"; empty: none). Root hubs of one controller
  // share its path.
  void AddRootHub(uint8_t bus, const std::string& speed,
                  const std::string& controller = "pci0000:00/0000:00:14.0",
                  const std::string& driver = "");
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
  std::set<std::string> m_controllers;  // host controllers added, by sysfs path
  std::vector<std::string> m_attached;
  // Handlers of unplugged devices stay alive: their clients may still hold open nodes.
  std::vector<std::unique_ptr<CUsbfsIoctlHandler>> m_goneUsbfs;
  std::vector<std::unique_ptr<CUvcVideoIoctlHandler>> m_goneVideo;
  int m_nextVideo = 0;
};
