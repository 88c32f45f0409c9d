#pragma once

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

// How a child run under KilledAtSystemCall ended: killed at the asked stop, run to its end
// first, or never traced because the machine does not allow it.
enum class CrashOutcome { kKilled, kFinished, kNoTrace };

// Runs work in a traced child, killing it at its stop-th system-call stop (entries and exits
// both count); the child exits with what work returns. When the child ran to its end by
// exiting, exitCode (if given) gets its exit status.
inline CrashOutcome KilledAtSystemCall(int stop, const std::function<int()>& work,
                                       int* exitCode = nullptr) {
  const pid_t child = fork();
  if (child == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(77);
    raise(SIGSTOP);
    _exit(work());
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status)) return CrashOutcome::kNoTrace;
  ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_EXITKILL | PTRACE_O_TRACESYSGOOD);
  for (int n = 0;; ++n) {
    if (n == stop) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return CrashOutcome::kKilled;
    }
    ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) {
      if (exitCode) *exitCode = WEXITSTATUS(status);
      return CrashOutcome::kFinished;
    }
    if (WIFSIGNALED(status)) return CrashOutcome::kFinished;
  }
}
