#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The cross-process command lock ("ICOperateSync_2014_3_28"), held around every command
// exchange with a camera so that commands of several processes or threads never interleave.
// Recursive for its owner thread.
enum class LockWaitResult {
  kAcquired,
  kAbandoned,  // a process died holding it: now owned by the caller, state made consistent
  kTimedOut,
  kFailed,
};

class ICommandLock {
 public:
  virtual ~ICommandLock() = default;
  // Waits at most timeoutMs, measured on the Clock.
  virtual LockWaitResult Acquire(uint32_t timeoutMs) = 0;
  virtual void Release() = 0;
};

// The process-shared lock of that name, created owner-only in POSIX shared memory (opened
// when another process created it already). nullptr when it cannot be created.
std::unique_ptr<ICommandLock> OpenCommandLock(const std::string& name);

// A lock that serialises only the threads of this process (the simulated station).
std::unique_ptr<ICommandLock> CreateInProcessCommandLock();
