/*
 * Checks the text that the trace functions deliver to the debug channel: prefix, filtering,
 * truncation and line ends. The fixture subscribes to the channel and collects each line under a
 * mutex, while a virtual clock makes the tick in the prefix predictable. Tests change the shared
 * log settings, trace something and compare the collected lines with text built by the fixture.
 * The settings are saved before each test and restored after it, so one test's mask or switch does
 * not reach the next.
 */
#include "base/Trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/DebugChannel.h"
#include "sim/VirtualClock.h"

namespace {

// Collects what reaches the debug channel, with the trace settings of a started station.
class TraceTest : public testing::Test {
 protected:
  TraceTest()
      : m_scopedClock(m_clock), m_subscription([this](std::string_view text) {
          std::lock_guard lock(m_mutex);
          m_lines.emplace_back(text);
        }) {
    m_saved = LogSettings();
    LogSettings().traceOutput = 1;
    LogSettings().categoryMask = 3;
  }
  ~TraceTest() override { LogSettings() = m_saved; }

  std::vector<std::string> Lines() {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }
  // Builds the expected prefix from the calling thread's id in hexadecimal and the clock's tick,
  // so it must run on the thread that traces. Thread 4660 at tick 5000 tracing C::F gives
  // "(1234-5000):C::F:> ".
  std::string Prefix(const char* function) {
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "(%X-%d):", static_cast<unsigned>(::gettid()),
                  static_cast<int>(m_clock.NowMs()));
    return prefix + std::string(function) + ":> ";
  }

  CVirtualClock m_clock{123456};
  CScopedClock m_scopedClock;
  CLogSettings m_saved;
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
  // Declared last so that it is destroyed first: its callback uses the mutex and the lines, which
  // must still exist while it is subscribed.
  CDebugChannelSubscription m_subscription;
};

}  // namespace

TEST_F(TraceTest, ALineCarriesThreadTickAndFunction) {
  CTraceContext context{"CVtxThread::OnDownload", 1, 2};
  TraceLine(context, "Block %d of %s\n", 3, "flash");
  TraceLine(context, "no line end");
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{Prefix("CVtxThread::OnDownload") + "Block 3 of flash\r\n",
                                      Prefix("CVtxThread::OnDownload") + "no line end\r\n"}));
}

TEST_F(TraceTest, TheCategoryMaskChoosesTheLines) {
  // A line is shown when mask and category share a bit: 3 and 2 share bit 1, while 4 and 2 share
  // none. DebugTrace has no category and must appear in each case.
  struct Case {
    uint32_t mask;
    uint32_t category;
    bool shown;
  } cases[] = {
      {0, 1, false}, {0, 2, false}, {2, 2, true}, {2, 1, false},
      {1, 1, true},  {3, 1, true},  {3, 2, true}, {4, 2, false},
  };
  for (const auto& c : cases) {
    m_lines.clear();
    LogSettings().categoryMask = c.mask;
    CTraceContext context{"C::F", 1, c.category};
    TraceLine(context, "x\n");
    DebugTrace("always");
    std::vector<std::string> expected;
    if (c.shown) expected.push_back(Prefix("C::F") + "x\r\n");
    expected.push_back("always\r\n");
    EXPECT_EQ(Lines(), expected) << "mask " << c.mask << " category " << c.category;
  }
}

TEST_F(TraceTest, TheOutputSwitchSilencesTracedLinesOnly) {
  LogSettings().traceOutput = 0;
  CTraceContext context{"C::F", 1, 2};
  TraceLine(context, "switched off\n");
  TraceFailure(context, "also off");
  DebugTrace("still here");
  EXPECT_EQ(Lines(), std::vector<std::string>{"still here\r\n"});
}

TEST_F(TraceTest, TheScopeWritesStartAndExit) {
  {
    // The inner block ends the scope before the lines are read, so the EXIT line is already there.
    // The second scope, given 0, must add no line.
    CTraceScope scope("CDevFlow::MP_Download");
    TraceLine(scope, "work\n");
  }
  { CTraceScope quiet("CDevFlow::MP_Quiet", 0); }
  const std::string prefix = Prefix("CDevFlow::MP_Download");
  EXPECT_EQ(Lines(), (std::vector<std::string>{prefix + "START --->>>\r\n", prefix + "work\r\n",
                                               prefix + "EXIT <<<---\r\n"}));
}

TEST_F(TraceTest, AFailureStandsOutAsTwoLinesEvenWhenTheCategoryIsSilenced) {
  LogSettings().categoryMask = 0;
  CTraceContext context{"C::F", 1, 2};
  TraceFailure(context, "Erase Flash Fail!");
  // Neither line carries the thread and function prefix that TraceLine would add.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"----------------:\r\n", "Erase Flash Fail!\r\n"}));
}

TEST_F(TraceTest, LongTextIsCutToTheBuffer) {
  CTraceContext context{"C::F", 1, 2};
  const std::string prefix = Prefix("C::F");
  // Prefix and message share 509 characters before the line end. The prefix length varies with the
  // thread id, so the room is computed: a prefix of 25 leaves 484.
  const size_t room = 509 - prefix.size();
  struct Case {
    std::string message;
    std::string expected;
  } cases[] = {
      // Cut: the message's own "\n" is lost and only the channel's line end remains.
      {std::string(1000, 'a') + "\n", prefix + std::string(room, 'a') + "\r\n"},
      // Exactly filling the room, its "\n" still becomes one "\r\n".
      {std::string(room - 1, 'b') + "\n", prefix + std::string(room - 1, 'b') + "\r\n"},
      // A two-byte character across the cut is dropped whole.
      {std::string(room - 1, 'c') + "\xC3\xA9" + "tail",
       prefix + std::string(room - 1, 'c') + "\r\n"},
      // Blanks at the cut are trimmed like any trailing white space.
      {std::string(room - 2, 'd') + "     x", prefix + std::string(room - 2, 'd') + "\r\n"},
  };
  for (const auto& c : cases) {
    m_lines.clear();
    TraceLine(context, "%s", c.message.c_str());
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(Lines()[0], c.expected);
  }
  m_lines.clear();
  // TraceText adds no prefix, so the message gets all 509 characters and 600 are cut to that.
  TraceText(context, "%s", std::string(600, 'e').c_str());
  EXPECT_EQ(Lines(), (std::vector<std::string>{std::string(509, 'e') + "\r\n"}));
}

TEST_F(TraceTest, DebugTraceEndsEveryLineWithExactlyOneLineEnd) {
  // Trailing white space is removed before the single line end is added, so blank or empty text
  // still yields a line. The longest text kept is 4093 characters.
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"Exit Debug Thread", "Exit Debug Thread\r\n"},
      {"device arrived\r\n\r\n", "device arrived\r\n"},
      {"trailing \t \n", "trailing\r\n"},
      {"   ", "\r\n"},
      {"", "\r\n"},
      {std::string(5000, 'z'), std::string(4093, 'z') + "\r\n"},
  };
  for (const auto& c : cases) {
    m_lines.clear();
    DebugTrace("%s", c.text.c_str());
    EXPECT_EQ(Lines(), std::vector<std::string>{c.expected}) << c.text.size();
  }
}

TEST_F(TraceTest, LinesFromTwoThreadsStayWhole) {
  std::mutex expectedMutex;
  std::vector<std::string> expected;
  auto run = [&](const char* function) {
    CTraceContext context{function, 1, 2};
    // Taken inside the lambda because each thread has its own id in the prefix.
    const std::string prefix = Prefix(function);
    for (int i = 0; i < 200; ++i) {
      TraceLine(context, "line %d of %s\n", i, function);
      // Locked only after TraceLine returns; holding it during the call would make the threads
      // take turns and hide torn lines.
      std::lock_guard lock(expectedMutex);
      expected.push_back(prefix + "line " + std::to_string(i) + " of " + function + "\r\n");
    }
  };
  std::thread worker(run, "CVtxThread::Run");
  run("CQuillmarkDlg::OnTimer");
  // The worker must finish before its lines and the expected list are read without the lock.
  worker.join();
  auto lines = Lines();
  // The threads interleave differently on each run, so both lists are sorted; a lost, doubled or
  // mixed line among the 400 still makes them differ.
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
}
