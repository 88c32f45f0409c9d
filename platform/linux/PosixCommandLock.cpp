#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/Clock.h"
#include "platform/CommandLock.h"

namespace {

// Layout of the shared-memory object. The magic is written last, so an object whose creator
// died half-way through initialising it is initialised again by the next opener.
struct CSharedLockBlock {
  uint32_t magic;
  pthread_mutex_t mutex;
};

constexpr uint32_t kBlockMagic = 0x4B434C31;  // "1LCK": layout version 1

std::string ErrnoText(const char* what) { return std::string(what) + ": " + strerror(errno); }

bool InitialiseMutex(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
            pthread_mutex_init(mutex, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  return ok;
}

// Maps the object, initialising it when it is new. Runs under an flock of the object, so two
// openers never initialise it at once; the flock goes with its holder if that dies.
// What an operator can do about a lock object left by another user (an earlier shift's account
// or a run as root): it lives in /dev/shm until the machine restarts.
std::string AnotherUsersObject(const std::string& objectName) {
  return "/dev/shm" + objectName +
         " belongs to another user: run the station's programs as one user, or remove that "
         "file while none of them runs";
}

CSharedLockBlock* MapBlock(const std::string& objectName, std::string* whyNot) {
  int fd = shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    const bool refused = errno == EACCES;
    *whyNot = ErrnoText("shm_open");
    if (refused) *whyNot += "; " + AnotherUsersObject(objectName);
    return nullptr;
  }
  CSharedLockBlock* block = nullptr;
  if (flock(fd, LOCK_EX) != 0) {
    *whyNot = ErrnoText("flock");
    close(fd);
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    *whyNot = ErrnoText("fstat");
  } else if (st.st_uid != geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    // Another user's object, or one open to others: its mutex could be held or forged by
    // someone else, so it is not used.
    *whyNot = "the shared-memory object " + objectName + " is not private to this user";
    if (st.st_uid != geteuid()) *whyNot += "; " + AnotherUsersObject(objectName);
  } else if (st.st_size < off_t(sizeof(CSharedLockBlock)) &&
             ftruncate(fd, sizeof(CSharedLockBlock)) != 0) {
    *whyNot = ErrnoText("ftruncate");
  } else {
    void* p = mmap(nullptr, sizeof(CSharedLockBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
      *whyNot = ErrnoText("mmap");
    } else {
      block = static_cast<CSharedLockBlock*>(p);
      if (block->magic != kBlockMagic) {
        if (InitialiseMutex(&block->mutex)) {
          block->magic = kBlockMagic;
        } else {
          *whyNot = "the process-shared mutex cannot be initialised";
          munmap(p, sizeof(CSharedLockBlock));
          block = nullptr;
        }
      }
    }
  }
  flock(fd, LOCK_UN);
  close(fd);
  return block;
}

// One mapping per name and process, kept for the life of the process: a thread that ends
// while holding the mutex is found by the kernel through its robust list, which must never
// point into memory that was unmapped. Two handles of the same name then share one mutex
// address, as recursion through either handle needs.
CSharedLockBlock* SharedBlock(const std::string& objectName, std::string* whyNot) {
  static std::mutex s_mutex;
  static std::map<std::string, CSharedLockBlock*> s_blocks;
  std::lock_guard lock(s_mutex);
  auto it = s_blocks.find(objectName);
  if (it != s_blocks.end()) return it->second;
  CSharedLockBlock* block = MapBlock(objectName, whyNot);
  if (block) s_blocks.emplace(objectName, block);
  return block;
}

class CPosixCommandLock final : public ICommandLock {
 public:
  explicit CPosixCommandLock(CSharedLockBlock* block) : m_block(block) {}

  // Polls with try-lock so that the wait runs on the Clock: pthread_mutex_timedlock would
  // measure wall time, which the virtual clock of a test does not move.
  LockWaitResult Acquire(uint32_t timeoutMs) override {
    IClock& clock = GetClock();
    const uint64_t start = clock.NowMs();
    for (;;) {
      switch (pthread_mutex_trylock(&m_block->mutex)) {
        case 0:
          return LockWaitResult::kAcquired;
        case EOWNERDEAD:
          pthread_mutex_consistent(&m_block->mutex);
          return LockWaitResult::kAbandoned;
        case EBUSY:
          break;
        default:  // ENOTRECOVERABLE, or the recursion limit
          return LockWaitResult::kFailed;
      }
      if (clock.NowMs() - start >= timeoutMs) return LockWaitResult::kTimedOut;
      clock.SleepMs(1);
    }
  }

  void Release() override { pthread_mutex_unlock(&m_block->mutex); }

 private:
  CSharedLockBlock* m_block;
};

}  // namespace

std::unique_ptr<ICommandLock> OpenCommandLock(const std::string& name, std::string* whyNot) {
  std::string reason;
  if (name.empty() || name.find('/') != std::string::npos) {
    reason = "invalid command lock name \"" + name + "\"";
  } else if (CSharedLockBlock* block = SharedBlock("/" + name, &reason)) {
    return std::make_unique<CPosixCommandLock>(block);
  }
  if (whyNot) *whyNot = reason;
  return nullptr;
}
