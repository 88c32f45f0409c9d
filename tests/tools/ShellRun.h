#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

// What a command line of the shell gave: its exit status (-1 when it did not exit) and its
// standard output and error together.
struct CShellRun {
  int status = -1;
  std::string output;
};

// Starts a command line of the shell whose standard output and error come back together
// through the pipe; null when it could not start.
inline FILE* StartShell(const std::string& command) {
  return ::popen((command + " 2>&1").c_str(), "r");
}

// Reads what a started command line writes until it ends, and how it ended.
inline CShellRun FinishShell(FILE* pipe) {
  CShellRun run;
  if (!pipe) return run;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    run.output.append(buffer, n);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

inline CShellRun RunShell(const std::string& command) { return FinishShell(StartShell(command)); }
