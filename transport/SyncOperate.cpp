/*
 * Acquires the command lock once in the constructor and gives it back in the destructor, so the
 * object's scope sets how long it is held. Ownership and permission to go ahead are kept as
 * separate flags, because one can be true without the other.
 */
#include "transport/SyncOperate.h"

#include "base/Trace.h"

CSyncOperate::CSyncOperate(ICommandLock* lock, const char* operation, uint32_t timeoutMs)
    : m_lock(lock) {
  if (m_lock == nullptr) {
    DebugTrace("%s WAIT_FAILED\n", operation);
    return;
  }
  const LockWaitResult result = m_lock->Acquire(timeoutMs);
  switch (result) {
    case LockWaitResult::kAcquired:
      m_held = true;
      m_proceed = true;
      break;
    case LockWaitResult::kAbandoned:
      m_held = true;
      DebugTrace("%s : WAIT_ABANDONED\n", operation);
      break;
    case LockWaitResult::kTimedOut:
      DebugTrace("%s wait time out\n", operation);
      break;
    case LockWaitResult::kFailed:
      DebugTrace("%s WAIT_FAILED\n", operation);
      break;
    default:
      // A wait result the lock does not define: go on without holding it.
      DebugTrace("%s Unknown error 0x%08X\n", operation, static_cast<unsigned>(result));
      m_proceed = true;
      break;
  }
}

CSyncOperate::~CSyncOperate() {
  // Follows ownership, not Proceed(): an abandoned lock is released too, a null one is never
  // touched.
  if (m_held) m_lock->Release();
}
