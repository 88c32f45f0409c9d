#pragma once

#include <cstdint>
#include <string>

// Trace lines for engineers, sent to the process's debug channel (captured into
// "DebugLog.txt" when "Debug Log" is on). Each traced function has a context on its stack
// naming it as "Class::Method".
struct CTraceContext {
  const char* function;  // "CVtxThread::OnDownload"
  int enterExit;         // 1: "START --->>>" on entry and "EXIT <<<---" on every way out
  uint32_t category;     // 2 for nearly all functions, 1 for a few
};

// Writes "START --->>>\n" on construction and "EXIT <<<---\n" on destruction when the
// context's enter/exit switch is 1.
class CTraceScope {
 public:
  explicit CTraceScope(const char* function, int enterExit = 1, uint32_t category = 2);
  ~CTraceScope();
  CTraceScope(const CTraceScope&) = delete;
  CTraceScope& operator=(const CTraceScope&) = delete;
  const CTraceContext& Context() const { return m_context; }
  operator const CTraceContext&() const { return m_context; }

 private:
  CTraceContext m_context;
};

// "(%X-%d):" thread id and tick count, the function name, ":> ", the text; when the
// category mask and the context's category share no bit, nothing is formatted.
void TraceLine(const CTraceContext& context, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// The text alone, without the prefix and without the category test: failure reports made
// of it reach the debug output even when "LogCategory" silences the prefixed lines.
void TraceText(const CTraceContext& context, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void TraceExit(const CTraceContext& context);
// A failure stands out as two lines: "----------------: " and then the message.
void TraceFailure(const CTraceContext& context, const char* message);
// One line straight to the debug channel: no context, no category test, no lock.
void DebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Process-wide log settings (start-up reads them from config.ini).
struct CLogSettings {
  char versionText[16] = {};
  int32_t traceOutput = 1;
  uint32_t categoryMask = 0;
};
CLogSettings& LogSettings();
