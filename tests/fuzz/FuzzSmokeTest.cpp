// The fuzz targets' checks over their seeds and deterministic mutations of them, so that every
// build runs them; the fuzzers themselves are built with LUMICARVE_FUZZ.

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "tests/fuzz/FuzzSeeds.h"
#include "tests/fuzz/FuzzTargets.h"

namespace {

void RunMutations(const std::vector<std::vector<uint8_t>>& seeds,
                  const std::function<void(const std::vector<uint8_t>&)>& run, int rounds) {
  // The fixed seed lets a rerun of the same build repeat its inputs. The generator runs on from
  // seed to seed, so adding or changing one alters the mutations of those after it.
  std::mt19937 random(7);
  for (const auto& seed : seeds) {
    run(seed);
    for (int round = 0; round < rounds; ++round) {
      // Edits do not carry over between rounds: an input is at most six edits away from its seed.
      std::vector<uint8_t> input = seed;
      const int edits = 1 + random() % 6;
      // An empty input would make the modulo below divide by zero.
      for (int e = 0; e < edits && !input.empty(); ++e) {
        const size_t at = random() % input.size();
        switch (random() % 4) {
          case 0:
            input[at] = uint8_t(random());
            break;
          case 1:
            input[at] ^= uint8_t(1u << (random() % 8));
            break;
          case 2:
            // Cuts the tail but leaves two bytes, which keeps the selector bytes of a
            // configuration area; a one-byte input grows to two.
            input.resize(std::max<size_t>(2, at));
            break;
          default:
            input.insert(input.begin() + at, random() % 8, uint8_t(random()));
            break;
        }
      }
      run(input);
    }
  }
}

}  // namespace

TEST(FuzzConfigArea, SeedsAndTheirMutationsKeepTheTargetsChecks) {
  RunMutations(
      FuzzSeeds(), [](const auto& in) { LLVMFuzzerTestOneInput(in.data(), in.size()); }, 400);
}

TEST(FuzzTargets, SeedsAndTheirMutationsKeepEachTargetsChecks) {
  for (const CFuzzTarget& target : FuzzTargets()) {
    SCOPED_TRACE(target.name);
    const auto seeds = target.seeds();
    // With no seeds, RunMutations would run nothing and the test would pass.
    ASSERT_FALSE(seeds.empty());
    RunMutations(
        seeds, [&](const auto& in) { target.entry(in.data(), in.size()); }, 200);
  }
}
