/*
 * Builds fake USB trees for a test process by turning each hub or camera into umockdev's text
 * description and attaching ioctl handlers to the camera's device nodes. Devices are kept by
 * location, and a child's sysfs path extends its parent's, so parents must be added first.
 * Plugging reads the camera's own descriptors, attaches the handlers and only then publishes the
 * device. Unplugging runs the other way, from the deepest child up, and retires the handlers
 * instead of destroying them.
 */
#include "tests/platform_linux/UmockdevTestbed.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {
// Two uppercase digits for each byte with no separator, so {18, 1} becomes "1201". The buffer
// holds the two digits and the terminator.
std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char b[3];
  for (uint8_t x : bytes) {
    std::snprintf(b, sizeof b, "%02X", x);
    s += b;
  }
  return s;
}

// Returns the 18-byte device descriptor followed by the whole configuration, the layout of the
// sysfs descriptors file. The configuration is read twice because its size is known only from
// bytes 2 and 3 of its header: 0x4B, 0x00 means 75 bytes.
std::vector<uint8_t> ReadDescriptors(IUsbDevice& usb) {
  std::vector<uint8_t> device(18), head(9);
  usb.ControlTransfer(0x80, 6, 0x0100, 0, device.data(), 18, 1000);
  usb.ControlTransfer(0x80, 6, 0x0200, 0, head.data(), 9, 1000);
  std::vector<uint8_t> config(size_t(head[2] | head[3] << 8));
  usb.ControlTransfer(0x80, 6, 0x0200, 0, config.data(), uint16_t(config.size()), 1000);
  device.insert(device.end(), config.begin(), config.end());
  return device;
}

// Shared by root hubs and ordinary hubs. The 25 in the configuration header is the sum of its
// three parts, 9 + 9 + 7, and must follow any change to them.
const std::vector<uint8_t> kHubDescriptors = {
    18, 1, 0x00, 0x02, 9, 0, 1, 64,   0x6B, 0x1D, 0x02, 0x00, 0x00, 0x01, 0, 0, 0, 1,  // device
    9,  2, 25,   0,    1, 1, 0, 0xE0, 0,                                               // config
    9,  4, 0,    0,    1, 9, 0, 0,    0,                                               // interface
    7,  5, 0x81, 3,    2, 0, 12};                                                      // endpoint

std::string UsbNode(uint8_t bus, uint8_t dev) {
  char b[32];
  std::snprintf(b, sizeof b, "bus/usb/%03u/%03u", bus, dev);
  return b;
}

// std::stoi stops at the first character that is not a digit, so "1-2.3" gives 1. A root hub name
// such as "usb1" would throw.
uint8_t BusOf(const std::string& location) { return uint8_t(std::stoi(location)); }

// Writes one umockdev device record, ended by its blank line. The text in extra is placed inside
// the record, so it must consist of complete lines without a blank one. In attribute lines the
// escaped \\n is the newline stored in the attribute's value, while the real one ends the line of
// the description. The descriptors must hold at least the 18-byte device part.
std::string UsbDeviceParagraph(const std::string& sysPath, uint8_t bus, uint8_t dev,
                               const std::string& speed, const std::vector<uint8_t>& descriptors,
                               const std::string& extra) {
  std::ostringstream s;
  char ids[64];
  // USB stores these fields low byte first, while sysfs shows them as a number: the hub's bytes
  // 0x6B, 0x1D become "1d6b".
  std::snprintf(ids, sizeof ids, "%02x%02x", descriptors[9], descriptors[8]);
  std::string vid = ids;
  std::snprintf(ids, sizeof ids, "%02x%02x", descriptors[11], descriptors[10]);
  std::string pid = ids;
  std::snprintf(ids, sizeof ids, "%02x%02x", descriptors[13], descriptors[12]);
  std::string bcd = ids;
  s << "P: " << sysPath << "\n"
    << "N: " << UsbNode(bus, dev) << "\n"
    << "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n"
    << "E: DEVNAME=/dev/" << UsbNode(bus, dev) << "\n"
    << "E: BUSNUM=" << int(bus) << "\nE: DEVNUM=" << int(dev) << "\n"
    << "A: busnum=" << int(bus) << "\\n\nA: devnum=" << int(dev) << "\\n\n"
    << "A: speed=" << speed << "\\n\n"
    << "A: idVendor=" << vid << "\\n\nA: idProduct=" << pid << "\\n\nA: bcdDevice=" << bcd
    << "\\n\n"
    << "A: bConfigurationValue=1\\n\nA: bNumConfigurations=1\\n\n"
    << extra << "H: descriptors=" << Hex(descriptors) << "\n\n";
  return s.str();
}
}  // namespace

bool CUmockdevTestbed::Preloaded() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  // A loaded library shows up by path in the process's own memory map, so one matching line is
  // enough.
  while (std::getline(maps, line))
    if (line.find("libumockdev-preload") != std::string::npos) return true;
  return false;
}

CUmockdevTestbed::CUmockdevTestbed() : m_testbed(umockdev_testbed_new()) {}

CUmockdevTestbed::~CUmockdevTestbed() {
  // The handlers are members and are destroyed after this body, so they are detached while both
  // they and the testbed still exist.
  for (const std::string& dev : m_attached)
    umockdev_testbed_detach_ioctl(m_testbed, dev.c_str(), nullptr);
  g_object_unref(m_testbed);
}

void CUmockdevTestbed::Add(const std::string& description) {
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(m_testbed, description.c_str(), &error)) {
    // The message is copied before g_clear_error frees it.
    std::string what = error ? error->message : "add_from_string failed";
    g_clear_error(&error);
    throw std::runtime_error(what);
  }
}

void CUmockdevTestbed::Attach(const std::string& devNode, UMockdevIoctlBase* handler) {
  GError* error = nullptr;
  if (!umockdev_testbed_attach_ioctl(m_testbed, devNode.c_str(), handler, &error)) {
    std::string what = error ? error->message : "attach_ioctl failed";
    g_clear_error(&error);
    throw std::runtime_error(what);
  }
  // Recorded only after success, so the destructor and Detach work on nodes that really have a
  // handler.
  m_attached.push_back(devNode);
}

void CUmockdevTestbed::Detach(const std::string& devNode) {
  for (auto it = m_attached.begin(); it != m_attached.end(); ++it) {
    if (*it == devNode) {
      umockdev_testbed_detach_ioctl(m_testbed, devNode.c_str(), nullptr);
      // Erasing invalidates the iterator, hence the immediate return. A node that is not in the
      // list is ignored.
      m_attached.erase(it);
      return;
    }
  }
}

void CUmockdevTestbed::AddRootHub(uint8_t bus, const std::string& speed,
                                  const std::string& controller, const std::string& driver) {
  std::string location = "usb" + std::to_string(bus);
  const std::string controllerPath = "/devices/" + controller;
  // The set makes root hubs that share a controller add it once. An empty driver is tested first,
  // so it leaves no mark and a later call with a driver can still add the controller.
  if (!driver.empty() && m_controllers.insert(controllerPath).second) {
    // The driver link, relative to the controller's directory below /sys.
    std::string up;
    // One step up for each slash: "/devices/pci0000:00/0000:00:14.0" has three, and "../../../"
    // leads from that directory to /sys.
    for (char c : controllerPath)
      if (c == '/') up += "../";
    // Within this block the name bus means the subsystem text and hides the bus number.
    const std::string bus = controller.rfind("platform/", 0) == 0 ? "platform" : "pci";
    Add("P: " + controllerPath + "\nE: SUBSYSTEM=" + bus + "\nE: DRIVER=" + driver +
        "\nL: driver=" + up + "bus/" + bus + "/drivers/" + driver + "\n\n");
  }
  Node node;
  node.sysPath = controllerPath + "/" + location;
  node.devNode = "/dev/" + UsbNode(bus, 1);
  Add(UsbDeviceParagraph(node.sysPath, bus, 1, speed, kHubDescriptors, ""));
  m_nodes[location] = std::move(node);
}

void CUmockdevTestbed::AddHub(const std::string& location, uint8_t deviceNumber) {
  // Cutting at the last separator gives the parent: "1-2.3" yields "1-2", and "1-2" yields "1",
  // which has no dash and so becomes the root hub "usb1".
  std::string parent = location.substr(0, location.find_last_of("-."));
  if (parent.find('-') == std::string::npos) parent = "usb" + parent;
  Node node;
  node.parent = parent;
  node.sysPath = m_nodes.at(parent).sysPath + "/" + location;
  node.devNode = "/dev/" + UsbNode(BusOf(location), deviceNumber);
  Add(UsbDeviceParagraph(node.sysPath, BusOf(location), deviceNumber, "480", kHubDescriptors, ""));
  m_nodes[location] = std::move(node);
}

std::string CUmockdevTestbed::Plug(const EmulatedCamera& camera) {
  const std::string& location = camera.location;
  std::string parent = location.substr(0, location.find_last_of("-."));
  if (parent.find('-') == std::string::npos) parent = "usb" + parent;
  uint8_t bus = BusOf(location);
  Node node;
  node.parent = parent;
  node.sysPath = m_nodes.at(parent).sysPath + "/" + location;
  node.devNode = "/dev/" + UsbNode(bus, camera.deviceNumber);
  node.interfaceSysPath = node.sysPath + "/" + location + ":1.0";

  // The handlers answer before the device appears, so that nothing that reacts to its
  // arrival meets an unanswered node.
  const std::vector<uint8_t> descriptors = ReadDescriptors(*camera.usb);
  // The bound interfaces are 0 for control and 1 for streaming. The handler lives on the heap, so
  // the reference given to the video handler below stays valid when node is moved into the map.
  node.usbfs = std::make_unique<CUsbfsIoctlHandler>(
      *camera.usb, camera.driverBound ? std::set<uint8_t>{0, 1} : std::set<uint8_t>{});
  Attach(node.devNode, node.usbfs->Base());
  if (camera.driverBound) {
    node.videoNode = "/dev/video" + std::to_string(m_nextVideo);
    node.videoSysPath = node.interfaceSysPath + "/video4linux/video" + std::to_string(m_nextVideo);
    // Numbers are not reused, so a camera plugged in again gets a new video node.
    ++m_nextVideo;
    // Skipping the first 18 bytes drops the device descriptor and leaves the configuration.
    node.video = std::make_unique<CUvcVideoIoctlHandler>(
        *camera.usb, std::vector<uint8_t>(descriptors.begin() + 18, descriptors.end()),
        *node.usbfs);
    Attach(node.videoNode, node.video->Base());
  }

  std::string strings = "A: manufacturer=Maker\\n\nA: serial=SN0001\\n\n";
  if (!camera.product.empty()) strings += "A: product=" + camera.product + "\\n\n";
  std::string text =
      UsbDeviceParagraph(node.sysPath, bus, camera.deviceNumber, "480", descriptors, strings);
  text += "P: " + node.interfaceSysPath +
          "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: INTERFACE=14/1/0\n"
          "A: bInterfaceClass=0e\\n\nA: bInterfaceSubClass=01\\n\nA: bInterfaceProtocol=00\\n\n"
          "A: bInterfaceNumber=00\\n\nA: bAlternateSetting=00\\n\n";
  if (camera.driverBound)
    text += "E: DRIVER=uvcvideo\nL: driver=../../../../../../bus/usb/drivers/uvcvideo\n";
  text += "\n";
  if (!node.videoSysPath.empty()) {
    text += "P: " + node.videoSysPath + "\nN: " + node.videoNode.substr(5) +
            "\nE: SUBSYSTEM=video4linux\nE: DEVNAME=" + node.videoNode +
            "\nA: index=0\\n\nA: name=" + camera.product + "\\n\n\n";
  }
  Add(text);
  // Copied out first, because the move on the next line empties node.
  std::string result = node.interfaceSysPath;
  m_nodes[location] = std::move(node);
  return "/sys" + result;
}

void CUmockdevTestbed::RemovePath(const std::string& sysPath, const std::string& devNode) {
  // The event is sent while the sysfs entry still exists, so the device is removed only
  // afterwards.
  umockdev_testbed_uevent(m_testbed, sysPath.c_str(), "remove");
  umockdev_testbed_remove_device(m_testbed, sysPath.c_str());
  if (!devNode.empty()) {
    // The fake /dev lies below the testbed's root directory, so the node's path needs that prefix.
    // The returned string belongs to the caller.
    gchar* root = umockdev_testbed_get_root_dir(m_testbed);
    ::unlink((std::string(root) + devNode).c_str());
    g_free(root);
  }
}

void CUmockdevTestbed::Unplug(const std::string& location) {
  // Everything below the device, deepest first.
  std::vector<std::string> order = {location};
  // The list grows while it is walked, so it is indexed; a range-for would be left with invalid
  // iterators. For a hub 1-2 with a camera 1-2.1 it becomes {1-2, 1-2.1}, and the reverse walk
  // below removes the camera first.
  for (size_t i = 0; i < order.size(); ++i)
    for (const auto& [name, node] : m_nodes)
      if (node.parent == order[i]) order.push_back(name);
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    Node& node = m_nodes.at(*it);
    if (node.video) {
      // The handler is told of the unplug before it is detached, so files still open on the node
      // start to fail.
      node.video->Unplug();
      Detach(node.videoNode);
      RemovePath("/sys" + node.videoSysPath, node.videoNode);
      m_goneVideo.push_back(std::move(node.video));
    }
    if (!node.interfaceSysPath.empty()) RemovePath("/sys" + node.interfaceSysPath, "");
    if (node.usbfs) {
      node.usbfs->Unplug();
      Detach(node.devNode);
      m_goneUsbfs.push_back(std::move(node.usbfs));
    }
    RemovePath("/sys" + node.sysPath, node.devNode);
    m_nodes.erase(*it);
  }
}

void CUmockdevTestbed::InterfaceUevent(const std::string& location, const char* action) {
  // Sends the event alone: sysfs and the handlers' bindings stay as they are.
  umockdev_testbed_uevent(m_testbed, ("/sys" + m_nodes.at(location).interfaceSysPath).c_str(),
                          action);
}

CUsbfsIoctlHandler& CUmockdevTestbed::Usbfs(const std::string& location) {
  // The location must be that of a plugged camera: an unknown one throws, and a hub has no
  // handler. A reference taken before Unplug stays usable, since the handler is kept.
  return *m_nodes.at(location).usbfs;
}

std::string CUmockdevTestbed::SysPath(const std::string& location) const {
  return "/sys" + m_nodes.at(location).sysPath;
}
