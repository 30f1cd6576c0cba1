// The per-call level/hold meter rule, the peak accumulators and the
// block peaks of OrvCHSproc and OrvCHMproc.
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

// The block peaks of OrvCHSproc and OrvCHMproc, input and output of each
// channel, at buffer scale until scaled for the meters.
struct Peaks {
  double in0 = 0.0;
  double in1 = 0.0;
  double out0 = 0.0;
  double out1 = 0.0;
};

constexpr double kInt16PeakScale = 0.000030517578125;  // 2^-15

}  // namespace orv
