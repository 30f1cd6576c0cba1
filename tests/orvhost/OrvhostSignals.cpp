/*
 * Builds interleaved test signals from the frame number alone, so equal arguments give equal
 * samples, and measures peaks over whichever sample vector of a Wav is filled.
 */
#include "OrvhostSignals.h"

#include <algorithm>
#include <cmath>

namespace orvhost_test {

std::vector<double> loudSignal(int channels, int frames) {
  std::vector<double> x;
  for (int n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / kRate;
    for (int c = 0; c < channels; ++c) {
      double v = 0.45 * std::sin(6.283185307179586 * (220.0 + 110.0 * c) * t);
      if (n % 4000 < 300) {
        v += 0.5 * std::sin(6.283185307179586 * 3000.0 * t + c);
      }
      // Replaces the tones, which stay within 0.95: channel 0 gets -0.99 at frame 0 and 0.99 at
      // 1777, channel 1 five frames later.
      if (n % 1777 == 5 * c) {
        v = (n / 1777) % 2 != 0 ? 0.99 : -0.99;
      }
      x.push_back(v);
    }
  }
  return x;
}

double largestMagnitude(const Wav& w) {
  double m = 0.0;
  for (float v : w.f) {
    m = std::max(m, static_cast<double>(std::fabs(v)));
  }
  for (int16_t v : w.s) {
    m = std::max(m, std::fabs(static_cast<double>(v)) / 32768.0);
  }
  return m;
}

}  // namespace orvhost_test
