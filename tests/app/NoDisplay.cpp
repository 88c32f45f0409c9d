// quillmark started without a command line opens its dialog; the processes these tests
// start must never open one on the developer's display.
#include <stdlib.h>

namespace {
const bool g_noDisplay = [] {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
  return true;
}();
}  // namespace
