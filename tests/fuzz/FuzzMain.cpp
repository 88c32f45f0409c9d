// The libFuzzer entry of one target, chosen when the target's binary is built.
#include "tests/fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return LUMICARVE_FUZZ_ENTRY(data, size);
}
