/*
 * Turns a udev USB interface into a camera function record. ReadCameraFunction checks the
 * interface class, reads names and numbers from the interface and its USB device, climbs the hubs
 * for the ancestors and the speed class, and last looks for the video node. Missing attributes
 * read as 0 or an empty string and do not fail the read. The caller's record is written only once
 * the whole read has succeeded.
 */
#include "platform/linux/UdevCameraFunction.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/linux/UdevPtr.h"

namespace {
constexpr unsigned kVideoClass = 14;
constexpr unsigned kVideoControlSubclass = 1;
// The parent chain of a camera is at most this long (a USB tree has at most 7 tiers, the
// limit keeps a damaged sysfs from walking without end).
constexpr int kMaxAncestors = 31;

// Only spaces and newlines may follow the number, and out is untouched on failure. In base 10,
// "480\n" gives 480, while "480x", null and a value above max are refused.
bool ParseNumber(const char* text, int base, unsigned long max, unsigned long& out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, base);
  while (*end == ' ' || *end == '\n') ++end;
  if (*end != '\0' || v > max) return false;
  out = v;
  return true;
}

// Gives 0 for a missing, malformed or too large attribute, so callers cannot tell these from a
// real 0.
unsigned long Attribute(udev_device* dev, const char* name, int base, unsigned long max) {
  unsigned long v = 0;
  return ParseNumber(udev_device_get_sysattr_value(dev, name), base, max, v) ? v : 0;
}

std::string Text(const char* s) { return s ? s : ""; }

// The kernel names root hubs "usb1", "usb2" and so on, and other devices by their ports, such as
// "1-2".
bool IsRootHub(udev_device* dev) {
  const char* name = udev_device_get_sysname(dev);
  return name && std::strncmp(name, "usb", 3) == 0;
}

// The port is the number after the last separator: "1-2.3" gives 3 and "1-2" gives 2. A name
// without a separator, such as "usb1", gives 0.
uint8_t PortOnParent(const std::string& location) {
  size_t cut = location.find_last_of("-.");
  unsigned long port = 0;
  if (cut == std::string::npos || !ParseNumber(location.c_str() + cut + 1, 10, 255, port)) return 0;
  return uint8_t(port);
}

// The capture node comes first (uvcvideo gives the metadata node of the same function the
// next index); both carry the extension-unit query.
std::string VideoNodeOf(udev* context, udev_device* iface) {
  UdevEnumeratePtr e(udev_enumerate_new(context));
  if (!e) return {};
  // Limits the scan to nodes below this interface, so that another camera's node cannot be chosen.
  udev_enumerate_add_match_parent(e.get(), iface);
  udev_enumerate_add_match_subsystem(e.get(), "video4linux");
  if (udev_enumerate_scan_devices(e.get()) < 0) return {};
  std::string best;
  unsigned long bestIndex = ~0ul;
  udev_list_entry* entry;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e.get())) {
    UdevDevicePtr node(udev_device_new_from_syspath(context, udev_list_entry_get_name(entry)));
    if (!node) continue;
    const char* devnode = udev_device_get_devnode(node.get());
    if (!devnode) continue;
    unsigned long index = 0;
    if (!ParseNumber(udev_device_get_sysattr_value(node.get(), "index"), 10, 255, index))
      index = 255;
    // Equal indexes are settled by comparing the paths as text, so the choice does not depend on
    // the order of the list. A node without a readable index ranks as 255, behind those with a
    // lower one.
    if (best.empty() || index < bestIndex || (index == bestIndex && devnode < best)) {
      best = devnode;
      bestIndex = index;
    }
  }
  return best;
}
}  // namespace

uint32_t HubSpeedClassFromSpeed(const char* speed) {
  // "1.5", "12", "480", "5000", "10000", "20000" (Mbit/s)
  unsigned long mbits = speed ? std::strtoul(speed, nullptr, 10) : 0;
  // Parsing stops at the decimal point, so "1.5" counts as 1 and lands in class 1, as does a null
  // speed.
  if (mbits >= 5000) return 3;
  if (mbits == 480) return 2;
  return 1;
}

uint32_t HubSpeedClassOfController(const char* controllerDriver, const char* rootHubSpeed) {
  const std::string driver = controllerDriver ? controllerDriver : "";
  // The driver must be tested before the speed: the 480 Mbit/s root hub of an xHCI controller
  // would otherwise give class 2. Matching the prefix covers both "xhci_hcd" and "xhci-pci".
  if (driver.rfind("xhci", 0) == 0) return 3;
  if (driver.rfind("ehci", 0) == 0) return 2;
  return HubSpeedClassFromSpeed(rootHubSpeed);
}

bool ParseInterfaceName(const char* sysname, std::string& location, uint8_t& interfaceNumber) {
  if (!sysname) return false;
  const char* colon = std::strchr(sysname, ':');
  if (!colon || colon == sysname) return false;
  // The search starts at the colon because the location can hold dots too: in "1-2.3:1.0" the
  // first dot belongs to the port path.
  const char* dot = std::strchr(colon, '.');
  unsigned long ifnum = 0;
  if (!dot || !ParseNumber(dot + 1, 10, 255, ifnum)) return false;
  // The outputs are set only after all checks have passed.
  location.assign(sysname, colon);
  interfaceNumber = uint8_t(ifnum);
  return true;
}

bool IsCameraFunctionInterface(udev_device* iface) {
  const char* devtype = udev_device_get_devtype(iface);
  if (!devtype || std::strcmp(devtype, "usb_interface") != 0) return false;
  unsigned long cls = 0, sub = 0;
  if (const char* prop = udev_device_get_property_value(iface, "INTERFACE")) {
    // "class/subclass/protocol" in decimal
    char* end = nullptr;
    cls = std::strtoul(prop, &end, 10);
    // Without the slash, end may be at the terminator, and end + 1 would point past the string.
    if (*end != '/') return false;
    sub = std::strtoul(end + 1, &end, 10);
  } else {
    cls = Attribute(iface, "bInterfaceClass", 16, 255);
    sub = Attribute(iface, "bInterfaceSubClass", 16, 255);
  }
  return cls == kVideoClass && sub == kVideoControlSubclass;
}

bool ReadCameraFunction(udev* context, udev_device* iface, UsbCameraFunction& out,
                        const std::function<DevInst(const std::string&)>& handleFor) {
  if (!IsCameraFunctionInterface(iface)) return false;
  UsbCameraFunction f;
  f.identifier = Text(udev_device_get_syspath(iface));
  if (!ParseInterfaceName(udev_device_get_sysname(iface), f.locationPath, f.interfaceNumber))
    return false;
  // The sysfs attribute is hexadecimal ("0a" is 10) and overrides the number taken from the name,
  // which remains as the fallback.
  unsigned long ifnum = 0;
  if (ParseNumber(udev_device_get_sysattr_value(iface, "bInterfaceNumber"), 16, 255, ifnum))
    f.interfaceNumber = uint8_t(ifnum);

  // Parents are owned by their child: no unref.
  udev_device* usb = udev_device_get_parent_with_subsystem_devtype(iface, "usb", "usb_device");
  if (!usb) return false;
  f.locationPath = Text(udev_device_get_sysname(usb));
  f.vendorId = uint16_t(Attribute(usb, "idVendor", 16, 0xFFFF));
  f.productId = uint16_t(Attribute(usb, "idProduct", 16, 0xFFFF));
  f.bcdDevice = uint16_t(Attribute(usb, "bcdDevice", 16, 0xFFFF));
  f.busNumber = uint8_t(Attribute(usb, "busnum", 10, 255));
  f.deviceNumber = uint8_t(Attribute(usb, "devnum", 10, 255));
  f.manufacturer = Text(udev_device_get_sysattr_value(usb, "manufacturer"));
  f.product = Text(udev_device_get_sysattr_value(usb, "product"));
  f.serial = Text(udev_device_get_sysattr_value(usb, "serial"));
  f.portNumber = PortOnParent(f.locationPath);
  f.friendlyName = f.product;

  udev_device* dev = usb;
  // The walk starts at the camera itself. For a camera at "1-2.3" the ancestors are 1-2.3, 1-2 and
  // usb1, so entry 1 is the hub it is plugged into.
  for (int level = 0; dev && level < kMaxAncestors; ++level) {
    std::string path = Text(udev_device_get_syspath(dev));
    f.ancestors.push_back({handleFor(path), path});
    if (IsRootHub(dev)) {
      f.underRootHub = true;
      udev_device* controller = udev_device_get_parent(dev);
      f.hubSpeedClass =
          HubSpeedClassOfController(controller ? udev_device_get_driver(controller) : nullptr,
                                    udev_device_get_sysattr_value(dev, "speed"));
      break;
    }
    dev = udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_device");
  }
  if (f.ancestors.size() > 1) f.parentHub = f.ancestors[1];

  f.videoNode = VideoNodeOf(context, iface);
  // This is the handle of the interface; the USB device has its own, in the first ancestor.
  f.devInst = handleFor(f.identifier);
  out = std::move(f);
  return true;
}
