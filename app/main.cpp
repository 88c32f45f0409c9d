#include <cstdio>

#include "app/qt/QuillmarkApp.h"
#include "platform/ProgramDirectory.h"

int main(int argc, char** argv) {
  // Without its station (a directory that is missing, or that it may not write) the burner
  // would lose its serial numbers and settings: it says why and does nothing.
  const std::string problem = ProgramDirectoryProblem();
  if (!problem.empty()) {
    std::fprintf(stderr, "quillmark: %s\n", problem.c_str());
    return 1;
  }
  CQuillmarkApp app(std::vector<std::string>(argv + 1, argv + argc));
  app.InitInstance();
  return app.ExitInstance();
}
