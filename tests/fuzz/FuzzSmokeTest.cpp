// The fuzz target's checks over its seeds and deterministic mutations of them, so that every
// build runs them; the fuzzer itself is built with LUMICARVE_FUZZ.

#include <gtest/gtest.h>

#include <random>

#include "tests/fuzz/FuzzSeeds.h"

TEST(FuzzConfigArea, SeedsAndTheirMutationsKeepTheTargetsChecks) {
  std::mt19937 random(7);
  for (const auto& seed : FuzzSeeds()) {
    LLVMFuzzerTestOneInput(seed.data(), seed.size());
    for (int round = 0; round < 400; ++round) {
      std::vector<uint8_t> input = seed;
      const int edits = 1 + random() % 6;
      for (int e = 0; e < edits; ++e) {
        const size_t at = random() % input.size();
        switch (random() % 4) {
          case 0:
            input[at] = uint8_t(random());
            break;
          case 1:
            input[at] ^= uint8_t(1u << (random() % 8));
            break;
          case 2:
            input.resize(std::max<size_t>(2, at));
            break;
          default:
            input.insert(input.begin() + at, random() % 8, uint8_t(random()));
            break;
        }
        if (input.empty()) break;
      }
      LLVMFuzzerTestOneInput(input.data(), input.size());
    }
  }
}
