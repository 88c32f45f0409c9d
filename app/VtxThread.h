#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "app/ThreadMessage.h"
#include "app/UnitBurnRecord.h"
#include "app/VtxStation.h"
#include "base/StatusOutput.h"

// The worker that runs every camera operation of the burner, one thread message at a time
// in arrival order. It reports only through status messages: its own and the station's go
// to `reports` (the dialog, or a console), and its end is reported with 1042.
class CVtxThread {
 public:
  CVtxThread(IVtxStation& station, IStatusTarget& reports);
  // Ends the thread (after the message it is handling) when it still runs.
  ~CVtxThread();
  CVtxThread(const CVtxThread&) = delete;
  CVtxThread& operator=(const CVtxThread&) = delete;

  // Starts the thread and makes it the process's status target; false when it runs already.
  bool Start();
  // Told of the burn's 1053 and of its PASS or FAIL on this thread, before they go on (set
  // before Start; none: nobody).
  void SetBurnObserver(IBurnObserver* observer) { m_observer = observer; }
  bool IsRunning() const { return m_running.load(); }
  void PostThreadMessage(CThreadMessage message);
  void PostThreadMessage(uint32_t id) { PostThreadMessage(CThreadMessage{id, -1, {}}); }
  // The thread finishes the message it handles, then ends.
  void PostQuit() { PostThreadMessage(kThreadQuit); }
  // Waits for the end of a thread that was asked to quit.
  void Join();

  // The camera a burn opened, published for the dialog's removal check: the dialog never
  // looks at the camera object itself, which the worker may be closing at that moment.
  bool HasOpenCamera() const;
  std::string OpenCameraIdentifier() const;

 private:
  // Sees the reports on their way, so that a burn that ended without PASS or FAIL is noticed.
  class CReportWatch final : public IStatusTarget {
   public:
    CReportWatch(CVtxThread& thread, IStatusTarget& downstream)
        : m_thread(thread), m_downstream(downstream) {}
    void PostStatus(uint32_t message, uint64_t wParam, int64_t lParam) override;
    uint64_t EndReports() const { return m_endReports.load(); }

   private:
    CVtxThread& m_thread;
    IStatusTarget& m_downstream;
    std::atomic<uint64_t> m_endReports{0};
  };

  void Run();
  void Handle(const CThreadMessage& message);
  void OnDownload();
  void OnCheckImage(const std::string& imagePath);
  void PublishOpenCamera(std::string identifier);

  // The burn's reports on their way, on this thread: the observer sees them first.
  void Observe(uint32_t& message, uint64_t& wParam);

  IStatusTarget& m_reports;
  IVtxStation& m_station;
  CReportWatch m_watch;
  IBurnObserver* m_observer = nullptr;
  // Set while a burn runs on this thread; its first PASS or FAIL clears it.
  bool m_burnReports = false;
  std::thread m_thread;
  std::atomic<bool> m_running{false};

  std::mutex m_queueMutex;
  std::condition_variable m_queueCv;
  std::deque<CThreadMessage> m_queue;

  mutable std::mutex m_cameraMutex;
  std::string m_openCamera;
};
