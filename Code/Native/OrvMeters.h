// The per-call level/hold meter rule and the peak accumulators.
#pragma once

#include "OrvMemory.h"

namespace orv {

// A peak accumulator keeps its value only when strictly greater than the
// new magnitude, so a NaN replaces it and the next number replaces the NaN.
ORV_INLINE void accumulatePeak(double& accumulator, double magnitudeValue) {
  if (!(accumulator > magnitudeValue)) {
    accumulator = magnitudeValue;
  }
}

// A level follows a rising block peak at once; its excess over a lower
// peak shrinks by blockDecay. The hold keeps the largest level.
ORV_INLINE void updateMeter(float& level, float& hold, double blockPeak, double blockDecay) {
  const double stored = static_cast<double>(level);
  double next = blockPeak;
  if (stored > blockPeak) {
    const double excess = stored - blockPeak;
    const double fallen = excess * blockDecay;
    next = blockPeak + fallen;
  }
  const float nextLevel = static_cast<float>(next);
  level = nextLevel;
  if (!(hold > nextLevel)) {
    hold = nextLevel;
  }
}

}  // namespace orv
