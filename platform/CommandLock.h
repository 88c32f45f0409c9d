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

// The process-shared lock of that name: the POSIX shared-memory object "/" + name, created
// owner-only (opened when another process of the same user created it already). nullptr when
// it cannot be created or opened, or when the object found is not the user's own and private;
// whyNot then says why.
std::unique_ptr<ICommandLock> OpenCommandLock(const std::string& name,
                                              std::string* whyNot = nullptr);

// A lock that serialises only the threads of this process (the simulated station).
std::unique_ptr<ICommandLock> CreateInProcessCommandLock();

// Holds a lock for a scope; Result() tells whether (and how) it was obtained. A lock that was
// obtained, abandoned or not, is released when the scope ends.
class CCommandLockHolder {
 public:
  CCommandLockHolder(ICommandLock& lock, uint32_t timeoutMs)
      : m_lock(lock), m_result(lock.Acquire(timeoutMs)) {}
  ~CCommandLockHolder() {
    if (Owned()) m_lock.Release();
  }
  CCommandLockHolder(const CCommandLockHolder&) = delete;
  CCommandLockHolder& operator=(const CCommandLockHolder&) = delete;

  LockWaitResult Result() const { return m_result; }
  bool Owned() const {
    return m_result == LockWaitResult::kAcquired || m_result == LockWaitResult::kAbandoned;
  }

 private:
  ICommandLock& m_lock;
  LockWaitResult m_result;
};
