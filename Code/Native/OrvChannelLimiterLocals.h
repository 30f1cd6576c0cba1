// The locals of one OrvCHSproc/OrvCHMproc call: the gain-computer fields
// and the coefficient words, loaded from the host's blocks and written back.
#pragma once

#include <cmath>
#include <cstdint>

#include "OrvConversions.h"
#include "OrvInterface.h"
#include "OrvMemory.h"

namespace orv {

// The gain-computer fields, as locals of one OrvCHSproc/OrvCHMproc call.
struct ChannelLimiter {
  float threshold;
  float release;
  int32_t ringSize;
  int32_t rampLength;
  int32_t flatLength;
  int32_t sumShift;
  // Cells the cursor steps for one delay line: runChsLoop advances by it twice a frame, even with
  // one channel, and runChmLoop once.
  int32_t lookahead;
  // Points at the same memory as ringInt, so a cell holds either float bits or a fixed-point
  // integer, depending on which step wrote it.
  float* ring;
  int32_t* ringInt;
  // Cell index that one frame hands to the next: the loops set it to where the last delay-line
  // step ended.
  int32_t ringPos;
  double releaseState;
  int32_t sumPrev1;
  int32_t sumPrev2;
  float gainMeter;
  int32_t doublingStep;
  float toFixed;
  double fromFixed;
};

// Coefficient words shared by OrvCHSproc and OrvCHMproc.
struct ChannelCoefficients {
  float threshold;
  float release;
  int32_t ringSize;
  int32_t rampLength;
  int32_t flatLength;
  int32_t sumShift;
  int32_t lookahead;
  float effectiveOutputGain;
  // One factor for the whole block, so the meters are updated once per call and not once per
  // frame.
  double blockDecay;
};

ORV_INLINE ChannelCoefficients loadChannelCoefficients(const void* coefs, int32_t frames) {
  ChannelCoefficients c;
  c.threshold = load<float>(coefs, kChCoefThreshold);
  c.release = load<float>(coefs, kChCoefRelease);
  c.ringSize = load<int32_t>(coefs, kChCoefRingSize);
  c.rampLength = load<int32_t>(coefs, kChCoefRampLength);
  c.flatLength = load<int32_t>(coefs, kChCoefFlatLength);
  c.sumShift = load<int32_t>(coefs, kChCoefSumShift);
  c.lookahead = load<int32_t>(coefs, kChCoefLookahead);
  const float outputGain = load<float>(coefs, kChCoefOutputGain);
  const float factor = powerOfTwoFactor(load<int32_t>(coefs, kChCoefGainExponent));
  c.effectiveOutputGain = factor * outputGain;
  const float meterDecay = load<float>(coefs, kChCoefMeterDecay);
  const float framesFloat = static_cast<float>(frames);
  // The per-frame decay raised to the frame count: 0.5 over 3 frames gives 0.125, and 0 frames
  // give 1.
  c.blockDecay = std::pow(static_cast<double>(meterDecay), static_cast<double>(framesFloat));
  return c;
}

// Both state blocks share words 0 to 7.
ORV_INLINE ChannelLimiter loadChannelLimiter(const ChannelCoefficients& c, const void* states,
                                             const ExternStruct* ext) {
  ChannelLimiter s;
  // Fits float data as it is; for 16-bit data processChs and processChm overwrite this copy with
  // the scaled value before a frame runs.
  s.threshold = c.threshold;
  s.release = c.release;
  s.ringSize = c.ringSize;
  s.rampLength = c.rampLength;
  s.flatLength = c.flatLength;
  s.sumShift = c.sumShift;
  s.lookahead = c.lookahead;
  s.ring = static_cast<float*>(ext->ring);
  s.ringInt = static_cast<int32_t*>(ext->ring);
  s.ringPos = load<int32_t>(states, kChsStateRingPos);
  s.releaseState = loadDoubleAtWord(states, kChsStateReleaseState);
  s.sumPrev2 = load<int32_t>(states, kChsStateSumPrev2);
  s.sumPrev1 = load<int32_t>(states, kChsStateSumPrev1);
  s.gainMeter = load<float>(states, kChsStateGainMeter);
  s.doublingStep = 1;
  // Both factors are exact powers of two, so 0.5 becomes 1073741824 and comes back as 0.5.
  s.toFixed = 2147483648.0f;
  s.fromFixed = 1.0 / 2147483648.0;
  return s;
}

// Written back only after a frame ran: otherwise the words keep their bits.
ORV_INLINE void storeChannelLimiter(const ChannelLimiter& s, void* states) {
  // The threshold and the sizes are not saved: they are reloaded from the coefficients on each
  // call, so the 16-bit threshold scaling cannot build up.
  store<int32_t>(states, kChsStateRingPos, s.ringPos);
  storeDoubleAtWord(states, kChsStateReleaseState, s.releaseState);
  store<int32_t>(states, kChsStateSumPrev2, s.sumPrev2);
  store<int32_t>(states, kChsStateSumPrev1, s.sumPrev1);
  store<float>(states, kChsStateGainMeter, s.gainMeter);
}

}  // namespace orv
