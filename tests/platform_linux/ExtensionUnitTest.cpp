// The extension unit through the video node, as uvcvideo answers UVCIOC_CTRL_QUERY: the errno
// a query gets on the kernel, and what the project makes of it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/uvcvideo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/CommandLock.h"
#include "platform/DebugChannel.h"
#include "platform/DeviceEnumerator.h"
#include "platform/SystemError.h"
#include "platform/linux/V4l2ExtensionUnit.h"
#include "tests/platform_linux/EmulatedKernelTest.h"
#include "tests/platform_linux/ScriptedCamera.h"
#include "transport/ExtUnitV4l2.h"

namespace {
constexpr uint8_t kUnit = CScriptedCamera::kUnitId;
constexpr uint8_t kReadOnly = CScriptedCamera::kReadOnlySelector;

// Offers two routes to the same control: RawQuery issues the ioctl itself and shows the kernel's
// errno, while m_unit goes through the project's wrapper and gives its system error. Running both
// on one case ties each errno to its translation.
class ExtensionUnitTest : public CEmulatedKernelTest {
 protected:
  // Call once per test, after the camera is configured: it adds the root hub, plugs the camera,
  // takes the single listed function and opens its extension unit.
  void Plug(CScriptedCamera& camera) {
    Testbed().AddRootHub(1, "480");
    Testbed().Plug({.location = "1-2", .usb = &camera});
    m_enumerator = CreateDeviceEnumerator();
    auto list = m_enumerator->ListCameraFunctions();
    ASSERT_EQ(list.size(), 1u);
    m_function = list[0];
    ASSERT_EQ(m_enumerator->OpenExtensionUnit(m_function, m_unit), kSysOk);
  }

  // The query straight on the node: 0 or the errno the kernel gives.
  int RawQuery(uint8_t unit, uint8_t selector, uint8_t request, std::vector<uint8_t>& data) {
    // Each query opens the node afresh, so it does not depend on the descriptor m_unit uses.
    int fd = ::open(m_function.videoNode.c_str(), O_RDWR);
    EXPECT_GE(fd, 0);
    uvc_xu_control_query q{};
    q.unit = unit;
    q.selector = selector;
    q.query = request;
    q.size = uint16_t(data.size());
    q.data = data.data();
    // errno is saved before close, which may overwrite it.
    int err = ::ioctl(fd, UVCIOC_CTRL_QUERY, &q) < 0 ? errno : 0;
    ::close(fd);
    return err;
  }
  // How many requests reached the camera with this selector.
  static size_t SentTo(CScriptedCamera& camera, uint8_t selector) {
    // A log line begins with the request type, 21 for a class request to the interface and a1 for
    // one from it. The selector is the high byte of the value field, so selector 10 is looked for
    // as " 0a00 ".
    char value[8];
    std::snprintf(value, sizeof value, " %02x00 ", selector);
    size_t n = 0;
    for (const std::string& line : camera.Log())
      if (line.rfind("21", 0) == 0 || line.rfind("a1", 0) == 0) n += line.find(value) != line.npos;
    return n;
  }

  // Members are destroyed in reverse order, so the unit goes before the enumerator that opened it.
  std::unique_ptr<IDeviceEnumerator> m_enumerator;
  UsbCameraFunction m_function;
  std::unique_ptr<IExtensionUnitControl> m_unit;
};
}  // namespace

// A round trip through the data control, selector 11, at a length the test chose, followed by a
// query on a unit whose camera has left.
TEST_F(ExtensionUnitTest, QueriesTheUnitThroughTheVideoNode) {
  CScriptedCamera camera;
  camera.SetDataControlLength(32);
  Plug(camera);
  uint8_t length[2] = {};
  TransferResult r = m_unit->Query(kUnit, 11, kUvcGetLen, length, 2);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.transferred, 2u);
  // GET_LEN answers with two bytes, low byte first: 0x20 0x00 is 32.
  EXPECT_EQ(length[0] | length[1] << 8, 32);

  std::vector<uint8_t> block(32);
  // Values run from 0 to 31 * 7 = 217, so all 32 bytes differ and a shifted or repeated byte would
  // show.
  for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 7);
  ASSERT_TRUE(m_unit->Query(kUnit, 11, kUvcSetCur, block.data(), 32).ok());
  std::vector<uint8_t> back(32);
  ASSERT_TRUE(m_unit->Query(kUnit, 11, kUvcGetCur, back.data(), 32).ok());
  EXPECT_EQ(back, block);

  Testbed().Unplug("1-2");
  // The unit is still open here; the error must come from the lost device, not from a failed open.
  EXPECT_EQ(m_unit->Query(kUnit, 10, kUvcGetLen, length, 2).error, kSysDeviceNotConnected);
}

// The kernel driver checks the unit, the selector, the allowed direction and the size itself, so a
// refused query does not reach the camera. The last case relies on the camera's data control not
// being 8 bytes long by default.
TEST_F(ExtensionUnitTest, RefusesWhatTheDescriptorsOrTheControlDoNotAllowBeforeSending) {
  CScriptedCamera camera;
  Plug(camera);
  const struct {
    const char* what;
    uint8_t unit, selector, request;
    size_t size;
    int kernelErrno;
    uint32_t projectError;
  } cases[] = {
      {"selector not in the bitmap", kUnit, 13, kUvcGetLen, 2, ENOENT, kSysNotFound},
      {"selector 0", kUnit, 0, kUvcGetCur, 8, ENOENT, kSysNotFound},
      {"no such unit", kUnit + 1, 10, kUvcGetCur, 8, ENOENT, kSysNotFound},
      {"SET_CUR on a read-only control", kUnit, kReadOnly, kUvcSetCur, 4, EBADRQC,
       kSysNotSupported},
      {"size other than the length", kUnit, 11, kUvcGetCur, 8, ENOBUFS, kSysInsufficientBuffer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Counted anew for each case, because several cases use the same camera and its log keeps
    // growing.
    const size_t before = SentTo(camera, c.selector);
    std::vector<uint8_t> data(c.size);
    EXPECT_EQ(RawQuery(c.unit, c.selector, c.request, data), c.kernelErrno);
    EXPECT_EQ(m_unit->Query(c.unit, c.selector, c.request, data.data(), uint16_t(c.size)).error,
              c.projectError);
    // Nothing but the control's first GET_LEN and GET_INFO went out.
    EXPECT_LE(SentTo(camera, c.selector), before + 2);
  }
  // The read-only control still reads.
  std::vector<uint8_t> four(4);
  // Shows that the earlier refusal concerned the direction, not the selector or its 4-byte size.
  EXPECT_EQ(RawQuery(kUnit, kReadOnly, kUvcGetCur, four), 0);
}

// After a stall uvcvideo reads the camera's request error code and turns it into an errno. Codes
// 5, 6 and 7 all become EIO, so the project cannot tell them apart either. Code 0, or a stall of
// the error-code control itself, leaves plain EPIPE.
TEST_F(ExtensionUnitTest, StallBecomesTheErrnoOfTheRequestErrorCode) {
  CScriptedCamera camera;
  Plug(camera);
  const struct {
    int code;  // negative: the error-code control stalls too
    int kernelErrno;
    uint32_t projectError;
  } cases[] = {
      {1, EBUSY, kSysNotReady},
      {2, EILSEQ, kSysInvalidState},
      {3, EREMOTE, kSysDeviceNotAvailable},
      {4, ERANGE, kSysInvalidData},
      {5, EIO, kSysBadCommand},
      {6, EIO, kSysBadCommand},
      {7, EIO, kSysBadCommand},
      {8, EINVAL, kSysInvalidParameter},
      {0, EPIPE, kSysGenFailure},
      {-1, EPIPE, kSysGenFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    std::vector<uint8_t> cmd(8);
    // Armed before each of the two queries, as each needs a stall of its own. The raw query uses
    // SET_CUR and the wrapper GET_CUR, so both directions are covered.
    camera.StallNext(10, c.code);
    EXPECT_EQ(RawQuery(kUnit, 10, kUvcSetCur, cmd), c.kernelErrno);
    camera.StallNext(10, c.code);
    EXPECT_EQ(m_unit->Query(kUnit, 10, kUvcGetCur, cmd.data(), 8).error, c.projectError);
  }
}

// A data control the camera does not have: asking its length gets ENOENT, and the failure
// report reads the camera's status and clears it as for any failed step.
TEST_F(ExtensionUnitTest, MissingControlIsAFailedStepNotALostCamera) {
  CScriptedCamera camera;
  camera.OmitControl(11);
  Plug(camera);
  std::unique_ptr<ICommandLock> lock = CreateInProcessCommandLock();
  // Borrows the unit and the lock, both of which outlive it in this scope.
  CExtUnitV4l2 unit(*m_unit, kUnit, lock.get());
  std::vector<std::string> lines;
  // Collects the debug text from here on; the failure report is visible to the test only as such
  // lines.
  CDebugChannelSubscription listen([&](std::string_view text) { lines.emplace_back(text); });
  uint8_t buf[8] = {};
  // Selector 11 is missing, so the read must fail with the not-found error carried over into a
  // command status, not with the one for a disconnected device.
  EXPECT_EQ(unit.ReadMem(0xFE21, 8, buf, nullptr, nullptr), VcmdFromSystemError(kSysNotFound));
  bool reported = false;
  // 80070490 is the HRESULT form of Win32 error 0x490, element not found.
  for (const std::string& line : lines)
    reported |= line.find("ReadMem SetCmd error 80070490, VCMD_STS_") != line.npos;
  EXPECT_TRUE(reported);
  // The status was read and the clear command sent after the failure.
  const std::vector<std::string> log = camera.Log();
  ASSERT_GE(log.size(), 2u);
  // Request 81 is GET_CUR and 01 is SET_CUR, both on selector 0x0a. The prefix compared is 11
  // characters long, up to and including the space after the value field.
  EXPECT_EQ(log[log.size() - 2].substr(0, 11), "a1 81 0a00 ");
  EXPECT_EQ(log.back().substr(0, 11), "21 01 0a00 ");
  EXPECT_EQ(unit.LastCmdStatus(), 0);  // the status block holds the command: class 0
}

// Without uvcvideo bound there is no video node to query through. The camera is still listed, but
// opening its unit fails and leaves the output pointer null.
TEST_F(ExtensionUnitTest, NeedsTheCameraDriver) {
  CScriptedCamera camera;
  Testbed().AddRootHub(1, "480");
  Testbed().Plug({.location = "1-2", .driverBound = false, .usb = &camera});
  auto enumerator = CreateDeviceEnumerator();
  auto list = enumerator->ListCameraFunctions();
  ASSERT_EQ(list.size(), 1u);
  std::unique_ptr<IExtensionUnitControl> unit;
  EXPECT_EQ(enumerator->OpenExtensionUnit(list[0], unit), kSysNotSupported);
  EXPECT_EQ(unit, nullptr);
}

// Checks the translation alone, without a camera, and so reaches errnos that are hard to provoke.
// Several share a result: EPIPE and EPROTO are a general failure, ENODEV and ESHUTDOWN a lost
// device, EINVAL and EFAULT a bad parameter.
TEST(UvcQueryErrnoTest, EveryErrnoOfTheCallHasItsMeaning) {
  const struct {
    int err;
    uint32_t expected;
  } cases[] = {
      {ENOENT, kSysNotFound},
      {EBADRQC, kSysNotSupported},
      {ENOBUFS, kSysInsufficientBuffer},
      {EBUSY, kSysNotReady},
      {EILSEQ, kSysInvalidState},
      {EREMOTE, kSysDeviceNotAvailable},
      {ERANGE, kSysInvalidData},
      {EIO, kSysBadCommand},
      {EINVAL, kSysInvalidParameter},
      {EPIPE, kSysGenFailure},
      {EPROTO, kSysGenFailure},
      {ETIMEDOUT, kSysSemTimeout},
      {ENODEV, kSysDeviceNotConnected},
      {ESHUTDOWN, kSysDeviceNotConnected},
      {EFAULT, kSysInvalidParameter},
      {ENOMEM, kSysNotEnoughMemory},
      {ENOTTY, kSysInvalidFunction},
      {EACCES, kSysNoAccess},
  };
  for (const auto& c : cases) EXPECT_EQ(SystemErrorFromUvcQueryErrno(c.err), c.expected) << c.err;
}
