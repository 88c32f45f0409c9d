#include "platform/DebugChannel.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Event.h"

namespace {

struct SinkEntry {
  CDebugChannel::SinkId id;
  CDebugChannel::Sink sink;
};

struct CSinkRegistry {
  std::mutex mutex;
  std::vector<SinkEntry> sinks;
  CDebugChannel::SinkId nextId = 1;
  // Lets Send skip the lock while nobody listens, the usual case on a station.
  std::atomic<size_t> count{0};
};

// Never destroyed: exit notes are traced from destructors of other process-wide objects.
CSinkRegistry& Registry() {
  static CSinkRegistry* s_registry = new CSinkRegistry;
  return *s_registry;
}

}  // namespace

void CDebugChannel::Send(std::string_view text) {
  CSinkRegistry& registry = Registry();
  if (registry.count.load(std::memory_order_acquire) == 0) return;
  std::lock_guard lock(registry.mutex);
  for (const auto& entry : registry.sinks) entry.sink(text);
}

CDebugChannel::SinkId CDebugChannel::AddSink(Sink sink) {
  CSinkRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  SinkId id = registry.nextId++;
  registry.sinks.push_back({id, std::move(sink)});
  registry.count.store(registry.sinks.size(), std::memory_order_release);
  return id;
}

void CDebugChannel::RemoveSink(SinkId id) {
  CSinkRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  std::erase_if(registry.sinks, [id](const SinkEntry& e) { return e.id == id; });
  registry.count.store(registry.sinks.size(), std::memory_order_release);
}

// Shared with the thread, so that a thread left behind by a timed-out Stop still owns
// everything it touches.
struct CDebugLogCapture::State {
  int fd = -1;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::string> lines;
  bool stop = false;
  CEvent exited{true};
  CDebugChannel::SinkId sinkId = 0;
  std::thread thread;
};

namespace {

// Each line goes to the file as it arrives, so a crash loses none of the lines before it. The
// file is not opened for synchronous writes: that would hold every trace line of a burn up
// for a disk write.
void WriteLine(int fd, const std::string& line) {
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk loses trace lines, never the station's work
    done += static_cast<size_t>(n);
  }
}

}  // namespace

CDebugLogCapture::~CDebugLogCapture() { Stop(); }

bool CDebugLogCapture::Start(const std::string& path) {
  if (m_state) return true;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;

  auto state = std::make_shared<State>();
  state->fd = fd;
  std::weak_ptr<State> weak = state;
  state->sinkId = CDebugChannel::AddSink([weak](std::string_view text) {
    if (auto s = weak.lock()) {
      {
        std::lock_guard lock(s->mutex);
        if (s->stop) return;
        s->lines.emplace_back(text);
      }
      s->wake.notify_one();
    }
  });

  auto run = [state] {
    std::unique_lock lock(state->mutex);
    for (;;) {
      state->wake.wait(lock, [&] { return state->stop || !state->lines.empty(); });
      while (!state->lines.empty()) {
        std::string line = std::move(state->lines.front());
        state->lines.pop_front();
        lock.unlock();
        WriteLine(state->fd, line);
        lock.lock();
      }
      if (state->stop) break;
    }
    lock.unlock();
    ::close(state->fd);
    state->fd = -1;
    state->exited.Set();
  };
  try {
    state->thread = std::thread(run);
  } catch (const std::system_error&) {
    CDebugChannel::RemoveSink(state->sinkId);
    ::close(fd);
    return false;
  }

  std::printf("Tracing PID: %d\n", static_cast<int>(::getpid()));
  std::fflush(stdout);
  m_state = std::move(state);
  return true;
}

bool CDebugLogCapture::Stop(uint32_t timeoutMs) {
  if (!m_state) return true;
  std::shared_ptr<State> state = std::move(m_state);
  CDebugChannel::RemoveSink(state->sinkId);
  {
    std::lock_guard lock(state->mutex);
    state->stop = true;
  }
  state->wake.notify_one();

  // A real wait, not one on the station clock: the thread does real file work that no
  // virtual time can make progress, and it normally ends within microseconds.
  bool ended = state->exited.WaitRealFor(std::chrono::milliseconds(timeoutMs));
  if (ended) {
    state->thread.join();
  } else {
    state->thread.detach();
  }
  return ended;
}
