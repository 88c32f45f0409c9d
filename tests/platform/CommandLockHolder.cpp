// A second process for the command-lock tests.
//   command_lock_holder NAME hold             take the lock, print the result, hold it until
//                                             standard input closes, release
//   command_lock_holder NAME turns FILE COUNT COUNT times: take the lock and append one
//                                             five-line turn to FILE, release
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/CommandLock.h"

namespace {

const char* ResultName(LockWaitResult result) {
  switch (result) {
    case LockWaitResult::kAcquired:
      return "acquired";
    case LockWaitResult::kAbandoned:
      return "abandoned";
    case LockWaitResult::kTimedOut:
      return "timedout";
    case LockWaitResult::kFailed:
      break;
  }
  return "failed";
}

int Hold(ICommandLock& lock) {
  LockWaitResult result = lock.Acquire(10000);
  printf("%s\n", ResultName(result));
  fflush(stdout);
  char c;
  while (read(0, &c, 1) > 0) {
  }
  lock.Release();
  return 0;
}

// Each turn is written line by line, yielding in between, so that turns of two processes
// would interleave in the file if the lock let both in.
int Turns(ICommandLock& lock, const char* file, int count) {
  int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return 2;
  const std::string pid = std::to_string(getpid());
  for (int i = 0; i < count; ++i) {
    if (lock.Acquire(10000) != LockWaitResult::kAcquired) return 3;
    for (const char* mark : {"B", "M", "M", "M", "E"}) {
      std::string line = std::string(mark) + " " + pid + "\n";
      if (write(fd, line.data(), line.size()) != ssize_t(line.size())) return 4;
      sched_yield();
    }
    lock.Release();
  }
  close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  std::string whyNot;
  auto lock = OpenCommandLock(argv[1], &whyNot);
  if (!lock) {
    fprintf(stderr, "%s\n", whyNot.c_str());
    return 5;
  }
  if (strcmp(argv[2], "hold") == 0) return Hold(*lock);
  if (strcmp(argv[2], "turns") == 0 && argc == 5) return Turns(*lock, argv[3], atoi(argv[4]));
  return 64;
}
