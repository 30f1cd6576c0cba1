/*
 * Computes the test signal from the frame number alone, so that it does not depend on block sizes;
 * read advances next_ and returns 0 once kFrames are used up.
 */
#include "OrvTestSignal.h"

#include <algorithm>
#include <cmath>

namespace orvhost {

void TestSignal::frame(int64_t n, float& left, float& right) {
  constexpr double kTwoPi = 6.283185307179586;
  const double t = static_cast<double>(n) / kSampleRate;
  const double steadyLeft = 0.3 * std::sin(kTwoPi * 220.0 * t) + 0.3 * std::sin(kTwoPi * 330.0 * t);
  const double steadyRight = 0.3 * std::sin(kTwoPi * 277.0 * t) + 0.3 * std::sin(kTwoPi * 440.0 * t);
  // A 100 ms burst at 2 kHz every half second: 0.39 for 40 ms, then decaying.
  const double sinceBurst = std::fmod(t, 0.5);
  double burst = 0.0;
  if (sinceBurst < 0.1) {
    const double decay = sinceBurst < 0.04 ? 1.0 : std::exp(-(sinceBurst - 0.04) / 0.02);
    // The decay is down to exp(-3), about 5 percent, when the burst is cut at 100 ms; 2 kHz
    // completes 200 cycles by then, so the cut falls on a zero crossing.
    burst = 0.39 * decay * std::sin(kTwoPi * 2000.0 * t);
  }
  left = static_cast<float>(steadyLeft + burst);
  right = static_cast<float>(steadyRight - burst);
}

int64_t TestSignal::read(float* samples, int32_t frames) {
  const int64_t count = std::min<int64_t>(frames, kFrames - next_);
  for (int64_t k = 0; k < count; ++k) {
    frame(next_ + k, samples[2 * k], samples[2 * k + 1]);
  }
  next_ += count;
  return count;
}

}  // namespace orvhost
