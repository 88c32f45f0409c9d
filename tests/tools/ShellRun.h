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

inline CShellRun RunShell(const std::string& command) {
  CShellRun run;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    run.output.append(buffer, n);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}
