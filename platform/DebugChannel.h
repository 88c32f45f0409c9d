#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// The process's own debug output. Every finished trace line is sent here; whoever listens
// (the capture into "DebugLog.txt", a test) receives it. With no listener a line is lost,
// as it is on a station where nobody captures the debug output.
class CDebugChannel {
 public:
  using Sink = std::function<void(std::string_view text)>;
  using SinkId = uint64_t;

  // Hands the text to every listener, one line at a time (lines never interleave).
  static void Send(std::string_view text);

  // A listener runs inside Send, on the sender's thread: it must be quick and must not
  // send to the channel itself.
  static SinkId AddSink(Sink sink);
  static void RemoveSink(SinkId id);
};

// Removes its listener when the scope ends (tests that check trace output).
class CDebugChannelSubscription {
 public:
  explicit CDebugChannelSubscription(CDebugChannel::Sink sink)
      : m_id(CDebugChannel::AddSink(std::move(sink))) {}
  ~CDebugChannelSubscription() { CDebugChannel::RemoveSink(m_id); }
  CDebugChannelSubscription(const CDebugChannelSubscription&) = delete;
  CDebugChannelSubscription& operator=(const CDebugChannelSubscription&) = delete;

 private:
  CDebugChannel::SinkId m_id;
};

// The capture thread: copies the process's debug output into a file, created anew by each
// run, each line handed to the file as it arrives.
class CDebugLogCapture {
 public:
  CDebugLogCapture() = default;
  ~CDebugLogCapture();
  CDebugLogCapture(const CDebugLogCapture&) = delete;
  CDebugLogCapture& operator=(const CDebugLogCapture&) = delete;

  // False when the file cannot be created; the station then simply runs without a capture.
  bool Start(const std::string& path);

  // Sets the stop flag and waits at most timeoutMs for the thread to write what it has
  // received and end. Lines sent before Stop are in the file when it returns true. False when
  // the thread did not answer in time: it is then left to finish on its own, so an exit never
  // hangs on the capture.
  bool Stop(uint32_t timeoutMs = 2000);

  bool IsRunning() const { return m_state != nullptr; }

 private:
  struct State;
  std::shared_ptr<State> m_state;
};
