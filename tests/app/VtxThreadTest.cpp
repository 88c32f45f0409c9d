// The worker alone: what each thread message runs on the station and what it reports.
#include "app/VtxThread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "FakeVtxStation.h"

namespace {

using Report = std::pair<uint32_t, uint64_t>;

// Keeps the reports in the order they arrive. The mutex lets the worker post while the test's
// thread waits or reads.
class CRecordingTarget final : public IStatusTarget {
 public:
  void PostStatus(uint32_t message, uint64_t wParam, int64_t) override {
    {
      std::lock_guard lock(m_mutex);
      m_reports.emplace_back(message, wParam);
    }
    // Notified after the lock is released, so the woken thread does not run straight into a held
    // mutex.
    m_cv.notify_all();
  }
  // The reports up to the worker's end.
  std::vector<Report> UntilEnd() {
    std::unique_lock lock(m_mutex);
    // If the end has already been reported this returns at once. After 20 seconds without it, the
    // reports so far are returned and the comparison fails instead of the suite hanging.
    m_cv.wait_for(lock, std::chrono::seconds(20), [this] {
      return !m_reports.empty() && m_reports.back().first == kMsgWorkerEnded;
    });
    return m_reports;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<Report> m_reports;
};

// The defaults describe a station on which everything works, so a case names only what differs.
// The values are given by position, which is why some cases repeat false and 1 to reach a later
// field. The name becomes part of the test's name and must be unique, with letters and digits
// only.
struct WorkerCase {
  const char* name;
  CThreadMessage message;
  std::vector<std::string> calls;
  std::vector<Report> reports;  // before 1042
  bool openFails = false;
  int checkImage = 1;
  uint32_t downloadFailure = 0;
  bool downloadReportsEnd = true;
};

// GoogleTest finds this overload by the argument's type and prints the case's name instead of its
// bytes.
void PrintTo(const WorkerCase& c, std::ostream* os) { *os << c.name; }

class VtxThreadTest : public ::testing::TestWithParam<WorkerCase> {};

TEST_P(VtxThreadTest, RunsTheMessageAndReports) {
  const WorkerCase& c = GetParam();
  CFakeVtxStation station;
  station.SetCameras({{"VID_2E1A&PID_6366&REV_0100", "SN", "/sys/x"}});
  station.SelectCameraEntry(0, "");
  station.SetOpenSucceeds(!c.openFails);
  station.SetCheckImageResult(c.checkImage);
  station.SetDownloadFailure(c.downloadFailure, c.downloadReportsEnd);
  CRecordingTarget target;
  SetErrorCode(0);
  {
    CVtxThread worker(station, target);
    ASSERT_TRUE(worker.Start());
    // A second start is refused while the worker runs.
    EXPECT_FALSE(worker.Start());
    worker.PostThreadMessage(c.message);
    // The quit is queued behind the message, so the message is still handled before the thread
    // ends.
    worker.PostQuit();
    worker.Join();
    EXPECT_FALSE(worker.IsRunning());
  }
  // The target is a local of this test, so no pointer to it may stay behind as the status target.
  SetStatusTarget(nullptr);

  std::vector<std::string> calls = station.Calls();
  calls.erase(calls.begin());  // the selection the test made
  EXPECT_EQ(calls, c.calls);
  std::vector<Report> expected = c.reports;
  expected.emplace_back(kMsgWorkerEnded, 0);
  EXPECT_EQ(target.UntilEnd(), expected);
}

// A burn closes the camera and opens it anew before the download. When the reopening fails, the
// list ends there, without the transport flags or the download.
const std::vector<std::string> kBurnCalls = {"BuildResetSettings", "CloseDevice",
                                             "OpenDeviceForMultiCamera", "SetTransportFlags 128",
                                             "Download"};

// CheckImage has three outcomes: 1 and 0 are passed on as the answer, while -1 becomes a FAIL with
// kLoadFileDataFail. Only the burn that passes reports kMsgAdvanceSerial. In the last case the
// download fails with kWriteOTPFail but reports no end, so the worker adds a FAIL of its own, with
// kNotSupport as its code.
INSTANTIATE_TEST_SUITE_P(
    , VtxThreadTest,
    ::testing::Values(
        WorkerCase{"DeviceInfo", {kThreadGetDeviceInfo}, {"GetDeviceInfo"}, {{kMsgDetect, 0}}},
        WorkerCase{"List",
                   {kThreadListCameras},
                   {"GetDeviceListForQuillmark"},
                   {{kMsgDetect, kCheckDeviceInfoSucceed}}},
        WorkerCase{"Refind",
                   {kThreadRefindCamera, 0, "VID_2E1A&PID_6366&REV_0100"},
                   {"SelectCameraEntry 0 VID_2E1A&PID_6366&REV_0100", "GetDeviceListAfterReset"},
                   {{kMsgDetect, kCheckDeviceInfoSucceed}}},
        WorkerCase{"Close", {kThreadCloseCamera}, {"CloseDevice"}, {}},
        WorkerCase{"ImageFits",
                   {kThreadCheckImage, -1, "/a.vxf"},
                   {"CheckImage"},
                   {{kMsgImageChecked, 1}}},
        WorkerCase{"ImageForAnotherChip",
                   {kThreadCheckImage, -1, "/a.vxf"},
                   {"CheckImage"},
                   {{kMsgImageChecked, 0}},
                   false,
                   0},
        WorkerCase{"ImageNotLoaded",
                   {kThreadCheckImage, -1, "/a.vxf"},
                   {"CheckImage"},
                   {{kMsgFail, kLoadFileDataFail}},
                   false,
                   -1},
        WorkerCase{"Burn",
                   {kThreadDownload},
                   kBurnCalls,
                   {{kMsgProgress, 50},
                    {kMsgAdvanceSerial, 0},
                    {kMsgProgress, 100},
                    {kMsgPass, kFirmwareUpdateSucceed}}},
        WorkerCase{"BurnFails",
                   {kThreadDownload},
                   kBurnCalls,
                   {{kMsgProgress, 50}, {kMsgFail, kCompareDataFail}},
                   false,
                   1,
                   kCompareDataFail},
        // Without a report the dialog would wait for this burn's end for ever.
        WorkerCase{"CameraNotReopened",
                   {kThreadDownload},
                   {"BuildResetSettings", "CloseDevice", "OpenDeviceForMultiCamera"},
                   {{kMsgFail, kDetectDeviceFail}},
                   true},
        WorkerCase{"BurnEndsWithoutReport",
                   {kThreadDownload},
                   kBurnCalls,
                   {{kMsgProgress, 50}, {kMsgFail, kNotSupport}},
                   false,
                   1,
                   kWriteOTPFail,
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VtxThreadOrderTest, HandlesMessagesInOrderAndEndsAfterTheOneInHand) {
  CFakeVtxStation station;
  // Holding the listing keeps the worker inside its first message while the others are queued
  // behind it.
  station.HoldListing(true);
  CRecordingTarget target;
  CVtxThread worker(station, target);
  worker.Start();
  worker.PostThreadMessage(kThreadListCameras);
  // Without this wait the worker might not have taken the first message yet, and the test would
  // not show what happens to messages posted during one.
  ASSERT_TRUE(station.WaitUntilListing());
  worker.PostThreadMessage(kThreadGetDeviceInfo);
  worker.PostQuit();
  worker.PostThreadMessage(kThreadCloseCamera);  // after the quit: never handled
  // The listing has to be released before the join, or the join would wait for a worker that is
  // itself held.
  station.HoldListing(false);
  worker.Join();
  SetStatusTarget(nullptr);
  EXPECT_EQ(station.Calls(),
            (std::vector<std::string>{"GetDeviceListForQuillmark", "GetDeviceInfo"}));
  // The station was given no cameras, so the listing reports kDetectDeviceFail, where the cases
  // above with one camera report kCheckDeviceInfoSucceed. The failure does not stop the worker:
  // the next message is still handled.
  EXPECT_EQ(target.UntilEnd(),
            (std::vector<Report>{
                {kMsgDetect, kDetectDeviceFail}, {kMsgDetect, 0}, {kMsgWorkerEnded, 0}}));
}

}  // namespace
