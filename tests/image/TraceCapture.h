/*
 * Collects trace text in a string while a test runs, with the log settings overridden from
 * construction until destruction. A mutex guards the string between the subscription's callback
 * and the test's reads.
 */
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <string_view>

#include "base/Trace.h"
#include "platform/DebugChannel.h"

// A test that reads the trace lines the code under test writes.
class CTraceCaptureTest : public testing::Test {
 protected:
  CTraceCaptureTest()
      : m_subscription([this](std::string_view text) {
          std::lock_guard lock(m_mutex);
          m_log += text;
        }) {
    m_saved = LogSettings();
    LogSettings().traceOutput = 1;
    LogSettings().categoryMask = 3;
  }
  ~CTraceCaptureTest() override { LogSettings() = m_saved; }
  std::string Log() {
    std::lock_guard lock(m_mutex);
    return m_log;
  }
  void ClearLog() {
    std::lock_guard lock(m_mutex);
    m_log.clear();
  }

 private:
  CLogSettings m_saved;
  std::mutex m_mutex;
  std::string m_log;
  // Declared last, so it is destroyed first, while the mutex and string its callback uses still
  // exist.
  CDebugChannelSubscription m_subscription;
};
