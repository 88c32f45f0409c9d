// Five ways in which the real kernel (Debian's 6.1, uvcvideo and usbfs, libusb 1.0.26) treats
// a camera, seen from user space with the kernel's own interfaces. The emulated kernel of
// tests/platform_linux answers the same way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libusb.h>
#include <linux/usb/video.h>
#include <linux/usbdevice_fs.h>
#include <linux/uvcvideo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "GuestStation.h"
#include "platform/DeviceEnumerator.h"

namespace fs = std::filesystem;

namespace {

constexpr uint8_t kUnit = 4;  // the simulated controller's command extension unit
constexpr uint8_t kCommandSelector = 10;
constexpr uint8_t kDataSelector = 11;
constexpr uint16_t kControlSize = 8;

class GuestKernel : public testing::Test {
 protected:
  void SetUp() override {
    if (!InTestGuest()) GTEST_SKIP() << "runs in the test guest (tests/kernel/run-guest.sh)";
  }
  void TearDown() override {
    if (m_video >= 0) ::close(m_video);
  }

  // One camera, every request it gets in the gadget's log.
  void Start(const std::string& options = {}) {
    ASSERT_TRUE(m_guest.StartGadget("VTX7372:flash", "--verbose " + options));
    ASSERT_TRUE(m_guest.WaitForCameras(1)) << m_guest.GadgetLog();
    const std::vector<UsbCameraFunction> functions =
        CreateDeviceEnumerator()->ListCameraFunctions();
    ASSERT_EQ(functions.size(), 1u);
    m_function = functions[0];
    ASSERT_FALSE(m_function.videoNode.empty());
  }

  // UVCIOC_CTRL_QUERY on the camera's video node: 0 or the errno.
  int Query(uint8_t unit, uint8_t selector, uint8_t query, uint16_t size) {
    if (m_video < 0) m_video = ::open(m_function.videoNode.c_str(), O_RDWR);
    if (m_video < 0) return errno;
    uint8_t data[64] = {};
    uvc_xu_control_query q{};
    q.unit = unit;
    q.selector = selector;
    q.query = query;
    q.size = size;
    q.data = data;
    return ::ioctl(m_video, UVCIOC_CTRL_QUERY, &q) == 0 ? 0 : errno;
  }

  // Whether the camera got a request "TYPE REQUEST value VALUE index INDEX" (hex).
  bool Sent(const std::string& request) {
    return m_guest.GadgetLog().find(request) != std::string::npos;
  }

  std::string UsbNode() const {
    char node[64];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", m_function.busNumber,
                  m_function.deviceNumber);
    return node;
  }

  std::string Driver(int interface) const {
    std::error_code ec;
    const fs::path link = fs::read_symlink("/sys/bus/usb/devices/" + m_function.locationPath +
                                               ":1." + std::to_string(interface) + "/driver",
                                           ec);
    return ec ? std::string() : link.filename().string();
  }

  CGuestStation m_guest;
  UsbCameraFunction m_function;
  int m_video = -1;
};

// An opened libusb handle on the camera.
struct CLibusb {
  libusb_context* context = nullptr;
  libusb_device_handle* handle = nullptr;
  explicit CLibusb(const UsbCameraFunction& f) {
    if (libusb_init(&context) != 0) return;
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(context, &list);
    for (ssize_t i = 0; i < n; ++i) {
      if (libusb_get_bus_number(list[i]) == f.busNumber &&
          libusb_get_device_address(list[i]) == f.deviceNumber)
        libusb_open(list[i], &handle);
    }
    libusb_free_device_list(list, 1);
  }
  ~CLibusb() {
    if (handle) libusb_close(handle);
    if (context) libusb_exit(context);
  }
};

// 1. A selector outside the extension unit's control bitmap, or a unit the camera does not
//    have, is refused with ENOENT before anything goes to the camera.
TEST_F(GuestKernel, AnUnknownSelectorOrUnitIsEnoentAndNothingIsSent) {
  Start();
  EXPECT_EQ(Query(kUnit, 12, UVC_GET_CUR, kControlSize), ENOENT);
  EXPECT_EQ(Query(9, kCommandSelector, UVC_GET_CUR, kControlSize), ENOENT);
  EXPECT_EQ(Query(kUnit, kCommandSelector, UVC_GET_CUR, kControlSize), 0);
  EXPECT_FALSE(Sent("value 0c00 index 0400"));
  EXPECT_FALSE(Sent("index 0900"));
  EXPECT_TRUE(Sent("a1 81 value 0a00 index 0400 length 8"));
}

// 2. A stalled GET_CUR is not EPIPE: uvcvideo asks the request error code control (selector
//    2 of entity 0 on interface 0) and turns the code into an errno; EPIPE only when that
//    query stalls too.
TEST_F(GuestKernel, AStallBecomesTheErrnoOfTheRequestErrorCode) {
  Start();
  const struct {
    const char* code;
    int error;
  } cases[] = {{"1", EBUSY}, {"4", ERANGE}, {"6", EIO}, {"none", EPIPE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("request error code ") + c.code);
    ASSERT_TRUE(m_guest.Control(
        std::string("fault stall class request=0x81 selector=10 count=1 code=") + c.code));
    EXPECT_EQ(Query(kUnit, kCommandSelector, UVC_GET_CUR, kControlSize), c.error);
  }
  EXPECT_TRUE(Sent("a1 81 value 0200 index 0000 length 1"));
  // The camera itself answers again.
  EXPECT_EQ(Query(kUnit, kCommandSelector, UVC_GET_CUR, kControlSize), 0);
}

// 3. SET_CUR on a control whose GET_INFO lacks the SET bit is EBADRQC before anything is
//    sent; uvcvideo keeps GET_LEN and GET_INFO from the first query on each selector and
//    refuses any other size with ENOBUFS.
TEST_F(GuestKernel, SetCurOnAReadOnlyControlIsEbadrqcAndAnotherSizeEnobufs) {
  Start("--fault 'read-only selector=10'");
  EXPECT_EQ(Query(kUnit, kCommandSelector, UVC_SET_CUR, kControlSize), EBADRQC);
  EXPECT_TRUE(Sent("a1 86 value 0a00 index 0400"));
  EXPECT_FALSE(Sent("21 01 value 0a00 index 0400"));
  EXPECT_EQ(Query(kUnit, kCommandSelector, UVC_GET_CUR, 4), ENOBUFS);
  EXPECT_EQ(Query(kUnit, kCommandSelector, UVC_GET_CUR, kControlSize), 0);
}

// 4. usbfs refuses class requests to an interface that uvcvideo holds (EBUSY, and the
//    kernel says so); libusb reports that as LIBUSB_ERROR_IO. Vendor requests to the device
//    itself need no claim.
TEST_F(GuestKernel, UsbfsRefusesClassRequestsToTheInterfaceUvcvideoHolds) {
  Start();
  const int fd = ::open(UsbNode().c_str(), O_RDWR);
  ASSERT_GE(fd, 0) << UsbNode();
  uint8_t data[kControlSize] = {};
  usbdevfs_ctrltransfer transfer{0xA1, UVC_GET_CUR, kDataSelector << 8, kUnit << 8, kControlSize,
                                 1000, data};
  EXPECT_EQ(::ioctl(fd, USBDEVFS_CONTROL, &transfer), -1);
  EXPECT_EQ(errno, EBUSY);
  ::close(fd);
  EXPECT_NE(RunCommand("dmesg").output.find("did not claim interface 0 before use"),
            std::string::npos);

  CLibusb usb(m_function);
  ASSERT_NE(usb.handle, nullptr);
  EXPECT_EQ(libusb_control_transfer(usb.handle, 0xA1, UVC_GET_CUR, kDataSelector << 8, kUnit << 8,
                                    data, kControlSize, 1000),
            LIBUSB_ERROR_IO);
  // The controller's identification bytes, by a second-generation vendor request.
  EXPECT_EQ(libusb_control_transfer(usb.handle, 0xC0, 0x25, 0, 0xFE21, data, 2, 1000), 2);
  EXPECT_EQ(Driver(0), "uvcvideo");
}

// 5. Detaching the kernel driver from interface 0 unbinds uvcvideo from the streaming
//    interface too, and the video node goes; attaching it again probes both, and the node
//    is back at once.
TEST_F(GuestKernel, DetachingInterfaceZeroTakesTheStreamingInterfaceWithIt) {
  Start();
  CLibusb usb(m_function);
  ASSERT_NE(usb.handle, nullptr);
  ASSERT_EQ(Driver(1), "uvcvideo");
  ASSERT_EQ(libusb_detach_kernel_driver(usb.handle, 0), 0);
  EXPECT_EQ(Driver(0), "");
  EXPECT_EQ(Driver(1), "");
  EXPECT_FALSE(fs::exists(m_function.videoNode));
  const auto attached = std::chrono::steady_clock::now();
  ASSERT_EQ(libusb_attach_kernel_driver(usb.handle, 0), 0);
  while (!fs::exists(m_function.videoNode) &&
         std::chrono::steady_clock::now() - attached < std::chrono::seconds(5))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - attached)
                      .count();
  EXPECT_TRUE(fs::exists(m_function.videoNode));
  std::printf("the video node was back %lld ms after the attach\n", static_cast<long long>(ms));
  EXPECT_EQ(Driver(0), "uvcvideo");
  EXPECT_EQ(Driver(1), "uvcvideo");
}

}  // namespace
