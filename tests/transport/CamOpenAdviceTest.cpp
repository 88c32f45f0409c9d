// A camera that cannot be opened for want of permission, or because another program holds
// it, leaves the way to make it usable in the log, on either command path.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/CommandLock.h"
#include "platform/DebugChannel.h"
#include "platform/DeviceEnumerator.h"
#include "platform/SystemError.h"
#include "transport/KvCam.h"

namespace {

// One camera function that every open refuses with the same error.
class CRefusingEnumerator final : public IDeviceEnumerator {
 public:
  // The function sits on port 1 of the root hub. Its ancestors run from the nearest device up to
  // the root, and devInst 7 is the number the test later asks for.
  explicit CRefusingEnumerator(uint32_t error) : m_error(error) {
    m_function.devInst = 7;
    m_function.identifier = "/sys/devices/usb1/1-1/1-1:1.0";
    m_function.locationPath = "1-1";
    m_function.ancestors = {{8, "/sys/devices/usb1/1-1"}, {9, "/sys/devices/usb1"}};
    m_function.underRootHub = true;
    m_function.videoNode = "/dev/video0";
  }
  std::vector<UsbCameraFunction> ListCameraFunctions() override { return {m_function}; }
  // Looking up the function succeeds for its own devInst, so the error under test comes from
  // opening it and not from finding it.
  uint32_t GetCameraFunction(DevInst devInst, UsbCameraFunction& out) override {
    if (devInst != m_function.devInst) return kSysDeviceNotConnected;
    out = m_function;
    return kSysOk;
  }
  uint32_t OpenUsbDevice(const UsbCameraFunction&, std::unique_ptr<IUsbDevice>& out) override {
    // The result is emptied as well, so that no caller can go on with a device left from an
    // earlier call.
    out.reset();
    return m_error;
  }
  uint32_t OpenExtensionUnit(const UsbCameraFunction&,
                             std::unique_ptr<IExtensionUnitControl>& out) override {
    out.reset();
    return m_error;
  }

 private:
  uint32_t m_error;
  UsbCameraFunction m_function;
};

}  // namespace

TEST(CamOpenAdvice, TheLogSaysWhatToDoAboutACameraThatCannotBeOpened) {
  // A refusal for want of permission is tried on both command paths, as each has its own open call
  // in the enumerator. The general failure is the counter-example that must give no advice.
  const struct {
    uint32_t error;
    int transportSelection;
    const char* advice;  // empty: no advice line
  } kCases[] = {
      {kSysNoAccess, 0, "70-lumicarve.rules"},
      {kSysNoAccess, 1, "70-lumicarve.rules"},
      {kSysBusy, 0, "uvcvideo"},
      {kSysGenFailure, 0, ""},
  };
  std::unique_ptr<ICommandLock> lock = CreateInProcessCommandLock();
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.error) + " on path " + std::to_string(c.transportSelection));
    CRefusingEnumerator enumerator(c.error);
    CCamEnvironment env;
    env.enumerator = &enumerator;
    env.commandLock = lock.get();
    env.transportSelection = c.transportSelection;
    CKvCam cam(env);
    std::mutex mutex;
    std::string log;
    {
      // The listener may be called from another thread, hence the lock. It ends with the inner
      // block, so the log can be read below without the lock.
      CDebugChannelSubscription listen([&](std::string_view text) {
        std::lock_guard guard(mutex);
        log += text;
      });
      uint32_t error = 0;
      cam.KvCam_DescribeDevice(7, &error);
      // The advice goes only to the log: the caller still gets the error of the open unchanged.
      EXPECT_EQ(error, c.error);
    }
    cam.KvCam_SetEnvironment({});
    // Each kind of advice is known by a word of its own, so the last case can show that neither
    // was given.
    const bool advised =
        log.find("plugdev") != std::string::npos || log.find("is busy") != std::string::npos;
    if (*c.advice) {
      EXPECT_NE(log.find(c.advice), std::string::npos) << log;
    } else {
      EXPECT_FALSE(advised) << log;
    }
  }
}
