#include "base/Trace.h"

#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/Clock.h"
#include "platform/DebugChannel.h"

namespace {

constexpr size_t kTraceBufferSize = 512;
// Room kept at the end of the trace buffer for the "\r" that turns a final "\n" into "\r\n",
// and for the terminator.
constexpr size_t kTraceTextLimit = kTraceBufferSize - 3;
constexpr size_t kDebugTraceBufferSize = 4096;
constexpr size_t kDebugTraceTextLimit = kDebugTraceBufferSize - 3;

std::mutex g_logLock;
char g_traceBuffer[kTraceBufferSize];

// Drops a multi-byte character that a cut left incomplete, so a cut line stays valid text.
size_t CutToCharacter(const char* text, size_t length) {
  size_t lead = length;
  while (lead > 0 && length - lead < 4 &&
         (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80)
    --lead;
  if (lead == 0) return length;
  unsigned char c = static_cast<unsigned char>(text[lead - 1]);
  size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (need > 1 && length - (lead - 1) < need) return lead - 1;
  return length;
}

// Appends to the buffer of `used` characters without passing `limit`; the text is cut there.
size_t AppendV(char* buffer, size_t used, size_t limit, const char* format, va_list args) {
  if (used >= limit) return used;
  int n = std::vsnprintf(buffer + used, limit - used + 1, format, args);
  if (n < 0) {
    buffer[used] = '\0';
    return used;
  }
  size_t written = static_cast<size_t>(n);
  if (used + written <= limit) return used + written;
  size_t length = CutToCharacter(buffer, limit);
  buffer[length] = '\0';
  return length;
}

size_t Append(char* buffer, size_t used, size_t limit, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
size_t Append(char* buffer, size_t used, size_t limit, const char* format, ...) {
  va_list args;
  va_start(args, format);
  size_t result = AppendV(buffer, used, limit, format, args);
  va_end(args);
  return result;
}

// The trace buffer is formatted and sent under the log lock, so each line stays whole.
void EmitTraceBuffer(size_t used) {
  if (used > 0 && g_traceBuffer[used - 1] == '\n') {
    g_traceBuffer[used - 1] = '\r';
    g_traceBuffer[used] = '\n';
    g_traceBuffer[used + 1] = '\0';
  }
  if (LogSettings().traceOutput != 0) DebugTrace("%s", g_traceBuffer);
}

void TraceTextV(const char* format, va_list args) {
  std::lock_guard lock(g_logLock);
  g_traceBuffer[0] = '\0';
  size_t used = AppendV(g_traceBuffer, 0, kTraceTextLimit, format, args);
  EmitTraceBuffer(used);
}

}  // namespace

CLogSettings& LogSettings() {
  static CLogSettings s_settings;
  return s_settings;
}

CTraceScope::CTraceScope(const char* function, int enterExit, uint32_t category)
    : m_context{function, enterExit, category} {
  if (m_context.enterExit == 1) TraceLine(m_context, "START --->>>\n");
}

CTraceScope::~CTraceScope() { TraceExit(m_context); }

void TraceLine(const CTraceContext& context, const char* format, ...) {
  if ((LogSettings().categoryMask & context.category) == 0) return;

  unsigned threadId = static_cast<unsigned>(::gettid());
  // The tick count is the 32-bit millisecond counter of the trace format.
  int tick = static_cast<int>(static_cast<uint32_t>(GetClock().NowMs()));

  std::lock_guard lock(g_logLock);
  g_traceBuffer[0] = '\0';
  size_t used = Append(g_traceBuffer, 0, kTraceTextLimit, "(%X-%d):%s:> ", threadId, tick,
                       context.function ? context.function : "");
  va_list args;
  va_start(args, format);
  used = AppendV(g_traceBuffer, used, kTraceTextLimit, format, args);
  va_end(args);
  EmitTraceBuffer(used);
}

void TraceText(const CTraceContext& /*context*/, const char* format, ...) {
  va_list args;
  va_start(args, format);
  TraceTextV(format, args);
  va_end(args);
}

void TraceExit(const CTraceContext& context) {
  if (context.enterExit == 1) TraceLine(context, "EXIT <<<---\n");
}

void TraceFailure(const CTraceContext& context, const char* message) {
  TraceText(context, "----------------: ");
  TraceText(context, "%s", message ? message : "");
}

void DebugTrace(const char* format, ...) {
  char buffer[kDebugTraceBufferSize];
  va_list args;
  va_start(args, format);
  buffer[0] = '\0';
  size_t used = AppendV(buffer, 0, kDebugTraceTextLimit, format, args);
  va_end(args);
  while (used > 0 && std::isspace(static_cast<unsigned char>(buffer[used - 1]))) --used;
  buffer[used++] = '\r';
  buffer[used++] = '\n';
  buffer[used] = '\0';
  CDebugChannel::Send(std::string_view(buffer, used));
}
