// Writes the seed inputs of the configuration-area fuzz target into a folder.

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/fuzz/FuzzSeeds.h"

int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seed_corpus FOLDER\n");
    return 2;
  }
  int n = 0;
  for (const auto& seed : FuzzSeeds()) {
    std::ofstream file(std::string(argv[1]) + "/seed" + std::to_string(n++), std::ios::binary);
    file.write(reinterpret_cast<const char*>(seed.data()), std::streamsize(seed.size()));
    if (!file) return 1;
  }
  return 0;
}
