/*
 * Checks the debug log capture, which writes trace messages to a file between start and stop. The
 * fixture gives each test its own directory, and its teardown stops the capture before it restores
 * the settings and removes the directory. Messages enter through the trace functions or
 * CDebugChannel::Send, and the file is read back only after the stop.
 */
#include "base/DebugLog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "base/Trace.h"
#include "platform/DebugChannel.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class DebugLogTest : public testing::Test {
 protected:
  void SetUp() override {
    m_dir =
        fs::temp_directory_path() / ("lc-debuglog-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    m_saved = LogSettings();
  }
  void TearDown() override {
    // Also covers a test that an assertion ended early with the capture still running.
    StopDebugLogCapture();
    LogSettings() = m_saved;
    fs::remove_all(m_dir);
  }
  fs::path m_dir;
  CLogSettings m_saved;
};

}  // namespace

TEST_F(DebugLogTest, TheFileHoldsTheRunsLinesEndingInCrLf) {
  fs::path log = m_dir / "DebugLog.txt";
  std::ofstream(log) << "a line of the previous run\r\n";

  LogSettings().traceOutput = 1;
  LogSettings().categoryMask = 2;
  DebugTrace("before the capture");
  testing::internal::CaptureStdout();
  ASSERT_TRUE(StartDebugLogCapture(m_dir.string() + "/"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Tracing PID: " + std::to_string(::getpid()) + "\n");
  EXPECT_TRUE(IsDebugLogCaptureRunning());

  DebugTrace("device %s", "arrived\n");
  std::thread worker([] {
    CTraceContext context{"CVtxThread::Run", 0, 1};
    TraceFailure(context, "Read Flash Fail!");
  });
  // Joined before the stop, so the worker's lines are sent while the capture still runs.
  worker.join();
  StopDebugLogCapture();
  EXPECT_FALSE(IsDebugLogCaptureRunning());
  DebugTrace("after the capture");

  // The messages sent before the start and after the stop are absent, and the bare \n of the first
  // message has become CRLF. The last line is sent by no call in this test.
  EXPECT_EQ(ReadFile(log),
            "device arrived\r\n"
            "----------------:\r\n"
            "Read Flash Fail!\r\n"
            "Exit Debug Thread\r\n");
}

TEST_F(DebugLogTest, AFileThatCannotBeCreatedLeavesNoCapture) {
  EXPECT_FALSE(StartDebugLogCapture((m_dir / "missing").string() + "/"));
  EXPECT_FALSE(IsDebugLogCaptureRunning());
  StopDebugLogCapture();  // nothing to stop: returns at once
}

TEST_F(DebugLogTest, ACaptureCanBeStartedAgainAndTruncatesTheFile) {
  CDebugLogCapture capture;
  fs::path log = m_dir / "DebugLog.txt";
  testing::internal::CaptureStdout();
  ASSERT_TRUE(capture.Start(log.string()));
  CDebugChannel::Send("first run\r\n");
  EXPECT_TRUE(capture.Stop());
  ASSERT_TRUE(capture.Start(log.string()));
  CDebugChannel::Send("second run\r\n");
  EXPECT_TRUE(capture.Stop());
  // Ends the redirection of stdout begun above; the text is not compared.
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ReadFile(log), "second run\r\n");
}
