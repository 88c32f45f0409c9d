// Races that ThreadSanitizer reports inside libraries it cannot see into: libudev's lazy
// one-time random seed (written the same way by every thread that first needs it), and the
// umockdev preload library and GLib, whose own locking is not instrumented.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libudev.so.1\n"
         "race:libumockdev-preload.so.0\n"
         "race:libglib-2.0.so.0\n";
}
