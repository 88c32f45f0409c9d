// Writes the seed inputs of a fuzz target into a folder: the configuration area's, or the
// target named.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/fuzz/FuzzSeeds.h"
#include "tests/fuzz/FuzzTargets.h"

// Takes C linkage from the declaration in FuzzSeeds.h; main never calls it.
int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: fuzz_seed_corpus FOLDER [TARGET]\n");
    return 2;
  }
  std::vector<std::vector<uint8_t>> seeds;
  // FuzzTargets() has no row for the configuration area, so its name is matched here.
  if (argc == 2 || std::strcmp(argv[2], "config_area") == 0) {
    seeds = FuzzSeeds();
  } else {
    for (const CFuzzTarget& target : FuzzTargets()) {
      if (std::strcmp(argv[2], target.name) == 0) seeds = target.seeds();
    }
    // An unknown name leaves the list empty, and so would a target without seeds.
    if (seeds.empty()) {
      std::fprintf(stderr, "fuzz_seed_corpus: no target \"%s\"\n", argv[2]);
      return 2;
    }
  }
  int n = 0;
  for (const auto& seed : seeds) {
    // The folder must exist, since ofstream creates none. Files of the same name are overwritten.
    std::ofstream file(std::string(argv[1]) + "/seed" + std::to_string(n++), std::ios::binary);
    file.write(reinterpret_cast<const char*>(seed.data()), std::streamsize(seed.size()));
    if (!file) return 1;
  }
  return 0;
}
