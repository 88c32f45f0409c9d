#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Inputs for the configuration-area fuzz target: well-formed areas of several families, each
// behind the two selector bytes the target reads first.
std::vector<std::vector<uint8_t>> FuzzSeeds();

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
