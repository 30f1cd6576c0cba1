// Samples from one format into the other, as the library itself writes
// them: float full scale 1.0 is 32768 steps, and a float becomes a 16-bit
// sample by adding 0.5 and truncating toward zero, clamped to
// -32768..32767 (NaN gives -32768).
#pragma once

#include <cstdint>

namespace orvhost {

inline void convertSample(int16_t steps, float& sample) { sample = static_cast<float>(steps) / 32768.0f; }

inline void convertSample(float sample, int16_t& steps) {
  const double biased = static_cast<double>(sample) * 32768.0 + 0.5;
  if (biased < 32767.0 && biased > -32768.0) {
    steps = static_cast<int16_t>(static_cast<int32_t>(biased));
  } else {
    steps = biased >= 32767.0 ? int16_t{32767} : int16_t{-32768};
  }
}

}  // namespace orvhost
