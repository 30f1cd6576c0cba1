// Random streams and blocks for OrvNQSproc: coefficient sets, states, ring
// geometries, buffer layouts and block sizes.
#pragma once

#include <cstdint>
#include <random>

#include "NqsHarness.h"

namespace orvtest {

class Random {
 public:
  explicit Random(uint32_t seed) : engine_(seed) {}
  float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(engine_); }
  int32_t between(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(engine_); }
  bool chance(int percent) { return between(0, 99) < percent; }
  uint32_t bits() { return static_cast<uint32_t>(engine_()); }
  template <class T, size_t N>
  T pick(const T (&values)[N]) {
    return values[static_cast<size_t>(between(0, static_cast<int32_t>(N) - 1))];
  }

 private:
  std::mt19937 engine_;
};

// Coefficients with the required ring size, and random state, ring and
// error history. `allpass` switches the detector on (allpassCoef1 not 0.0).
HostMemory randomStream(Random& r, bool allpass);

// Random layout, block size and samples; now and then an unknown format code.
Block randomBlock(Random& r, int32_t channels, int32_t format);

}  // namespace orvtest
