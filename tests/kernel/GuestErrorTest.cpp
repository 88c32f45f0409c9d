// A camera that stalls a request, lets it time out, or is asked for a selector it does not
// have, on a real kernel: the error the project's backends report for each, on both paths
// (libusb over usbfs, and uvcvideo's UVCIOC_CTRL_QUERY).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "GuestStation.h"
#include "platform/DeviceEnumerator.h"
#include "platform/SystemError.h"

namespace {

constexpr uint8_t kUnit = 4;
constexpr uint8_t kCommandSelector = 10;  // GET_CUR reads the command's status
constexpr uint8_t kUnknownSelector = 12;
constexpr uint8_t kGetCur = 0x81;
constexpr uint16_t kControlSize = 8;
constexpr uint32_t kTimeoutMs = 1000;

struct ErrorCase {
  const char* name;
  const char* fault;  // armed on the gadget before the request, or none
  uint8_t selector;
  uint32_t usb;   // what the USB path reports
  uint32_t v4l2;  // what the camera driver's path reports
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class GuestError : public testing::TestWithParam<ErrorCase> {
 protected:
  void SetUp() override {
    if (!InTestGuest()) GTEST_SKIP() << "runs in the test guest (tests/kernel/run-guest.sh)";
    ASSERT_TRUE(m_guest.StartGadget("VTX7372:flash", "--hold-ms 6000"));
    ASSERT_TRUE(m_guest.WaitForCameras(1)) << m_guest.GadgetLog();
    m_enumerator = CreateDeviceEnumerator();
    const std::vector<UsbCameraFunction> functions = m_enumerator->ListCameraFunctions();
    ASSERT_EQ(functions.size(), 1u);
    m_function = functions[0];
  }

  // The fault, then one GET_CUR; waits until a held request is let go.
  void Arm(const ErrorCase& c) {
    if (c.fault) {
      ASSERT_TRUE(m_guest.Control(c.fault));
    }
  }
  void AwaitRelease(const ErrorCase& c) {
    if (!c.fault || std::string(c.fault).find("timeout") == std::string::npos) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (m_guest.GadgetLog().find(": released") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  CGuestStation m_guest;
  std::unique_ptr<IDeviceEnumerator> m_enumerator;
  UsbCameraFunction m_function;
};

TEST_P(GuestError, TheUsbPathReportsTheKernelsError) {
  const ErrorCase& c = GetParam();
  std::unique_ptr<IUsbDevice> device;
  ASSERT_EQ(m_enumerator->OpenUsbDevice(m_function, device), kSysOk);
  ASSERT_EQ(device->ClaimInterface(0), kSysOk);
  Arm(c);
  uint8_t data[kControlSize] = {};
  const TransferResult result = device->ControlTransfer(0xA1, kGetCur, uint16_t(c.selector << 8),
                                                        kUnit << 8, data, kControlSize, kTimeoutMs);
  EXPECT_EQ(result.error, c.usb);
  AwaitRelease(c);
  device->ReleaseInterface(0);
}

TEST_P(GuestError, TheCameraDriversPathReportsTheKernelsError) {
  const ErrorCase& c = GetParam();
  std::unique_ptr<IExtensionUnitControl> unit;
  ASSERT_EQ(m_enumerator->OpenExtensionUnit(m_function, unit), kSysOk);
  Arm(c);
  uint8_t data[kControlSize] = {};
  const TransferResult result = unit->Query(kUnit, c.selector, kGetCur, data, kControlSize);
  EXPECT_EQ(result.error, c.v4l2);
  AwaitRelease(c);
}

// The kernel gives: a stall EPIPE on usbfs, and on uvcvideo the errno of the request error
// code (6, invalid control: EIO; 1, not ready: EBUSY); a time-out ETIMEDOUT on both (uvcvideo
// waits 5000 ms itself); an unknown selector reaches the camera on usbfs, which stalls it,
// while uvcvideo refuses it with ENOENT without sending it.
INSTANTIATE_TEST_SUITE_P(
    Kernel, GuestError,
    testing::Values(ErrorCase{"Stall", "fault stall class request=0x81 selector=10 count=1 code=6",
                              kCommandSelector, kSysGenFailure, kSysBadCommand},
                    ErrorCase{"NotReady", "fault not-ready class request=0x81 selector=10 count=1",
                              kCommandSelector, kSysGenFailure, kSysNotReady},
                    ErrorCase{"TimeOut", "fault timeout class request=0x81 selector=10 count=1",
                              kCommandSelector, kSysSemTimeout, kSysSemTimeout},
                    ErrorCase{"UnknownSelector", nullptr, kUnknownSelector, kSysGenFailure,
                              kSysNotFound}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

}  // namespace
