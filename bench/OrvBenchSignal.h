// Input blocks for the benchmarks: interleaved stereo, long enough that a
// run steps through many different blocks.
#pragma once

#include <cstdint>
#include <vector>

namespace orvbench {

constexpr int32_t kSignalFrames = 1 << 16;

// Noise under a slow envelope with loud bursts, so the limiter works on
// every few thousand frames and recovers in between.
std::vector<float> loudFloatSignal();
std::vector<int16_t> loudInt16Signal();

// Denormal floats (magnitudes 2^-140 to 2^-127), every sample below the
// threshold: the products of the output stage are denormal too.
std::vector<float> denormalFloatSignal();

}  // namespace orvbench
