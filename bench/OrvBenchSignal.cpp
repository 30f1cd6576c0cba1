/*
 * Builds the benchmark inputs from a generator with a fixed seed: loud float noise, the same noise
 * as 16-bit samples, and denormal floats. Each function starts its own generator, so the results
 * do not depend on the order of calls.
 */
#include "OrvBenchSignal.h"

#include <cmath>
#include <cstring>

namespace orvbench {

namespace {

// A small linear congruential generator: the same signal on every run.
class Noise {
 public:
  float next() {
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<int32_t>(state_)) * 0x1p-31f;
  }
  uint32_t bits() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_;
  }

 private:
  uint32_t state_ = 12345u;
};

}  // namespace

std::vector<float> loudFloatSignal() {
  std::vector<float> x(2 * static_cast<size_t>(kSignalFrames));
  Noise noise;
  for (int32_t n = 0; n < kSignalFrames; ++n) {
    const float envelope = 0.3f + 0.2f * std::sin(static_cast<float>(n) * 0.0007f);
    // Bursts of 700 frames reach at most 0.5 * 3 * 0.6 = 0.9; between them samples stay within
    // 0.3, under the -6 dB threshold of about 0.5.
    const float burst = (n % 6000) < 700 ? 3.0f : 1.0f;
    for (int32_t c = 0; c < 2; ++c) {
      x[2 * static_cast<size_t>(n) + static_cast<size_t>(c)] = noise.next() * envelope * burst * 0.6f;
    }
  }
  return x;
}

std::vector<int16_t> loudInt16Signal() {
  const std::vector<float> f = loudFloatSignal();
  std::vector<int16_t> x(f.size());
  for (size_t i = 0; i < f.size(); ++i) {
    // The upper bound maps to 32767; 1.0 would give 32768, which int16_t cannot hold.
    const float v = std::fmax(-1.0f, std::fmin(f[i], 32767.0f / 32768.0f));
    x[i] = static_cast<int16_t>(std::lround(v * 32768.0f));
  }
  return x;
}

std::vector<float> denormalFloatSignal() {
  std::vector<float> x(2 * static_cast<size_t>(kSignalFrames));
  Noise noise;
  for (float& v : x) {
    // Sign, and a mantissa of 1 to 2^23 - 1 with a zero exponent field.
    const uint32_t b = noise.bits();
    // The final 1 bit rules out zero.
    const uint32_t bits = (b & 0x80000000u) | ((b >> 8) & 0x007FFFFFu) | 1u;
    std::memcpy(&v, &bits, sizeof v);
  }
  return x;
}

}  // namespace orvbench
