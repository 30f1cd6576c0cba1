// The locals of one OrvCHSproc/OrvCHMproc call: the gain-computer fields,
// the coefficient words, the sample formats and the peak accumulators.
#pragma once

#include <cmath>
#include <cstdint>

#include "OrvConversions.h"
#include "OrvGainComputer.h"
#include "OrvInterface.h"
#include "OrvMemory.h"
#include "OrvMeters.h"

namespace orv {

// The gain-computer fields, as locals of one OrvCHSproc/OrvCHMproc call.
struct ChannelLimiter {
  float threshold;
  float release;
  int32_t ringSize;
  int32_t rampLength;
  int32_t flatLength;
  int32_t sumShift;
  int32_t lookahead;
  float* ring;
  int32_t* ringInt;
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
  c.blockDecay = std::pow(static_cast<double>(meterDecay), static_cast<double>(framesFloat));
  return c;
}

// Both state blocks share words 0 to 7.
ORV_INLINE ChannelLimiter loadChannelLimiter(const ChannelCoefficients& c, const void* states,
                                             const ExternStruct* ext) {
  ChannelLimiter s;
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
  s.toFixed = 2147483648.0f;
  s.fromFixed = 1.0 / 2147483648.0;
  return s;
}

// Written back only after a frame ran: otherwise the words keep their bits.
ORV_INLINE void storeChannelLimiter(const ChannelLimiter& s, void* states) {
  store<int32_t>(states, kChsStateRingPos, s.ringPos);
  storeDoubleAtWord(states, kChsStateReleaseState, s.releaseState);
  store<int32_t>(states, kChsStateSumPrev2, s.sumPrev2);
  store<int32_t>(states, kChsStateSumPrev1, s.sumPrev1);
  store<float>(states, kChsStateGainMeter, s.gainMeter);
}

// Sample formats at buffer scale. Float samples are carried as bits until
// they are used in arithmetic, so the ring holds them exactly as read.
struct Int16Samples {
  using Raw = int16_t;
  static constexpr bool kIsInt16 = true;
  ORV_INLINE static float toFloat(Raw raw) { return static_cast<float>(raw); }
  ORV_INLINE static uint32_t toCell(Raw raw) { return bitsFromFloat(static_cast<float>(raw)); }
};

struct Float32Samples {
  using Raw = uint32_t;
  static constexpr bool kIsInt16 = false;
  ORV_INLINE static float toFloat(Raw raw) { return floatFromBits(raw); }
  ORV_INLINE static uint32_t toCell(Raw raw) { return raw; }
};

// Writes one limited output product and returns the magnitude that the
// output peak takes: |o| before rounding for 16-bit data, the written
// value for float data.
template <class Format>
ORV_INLINE double writeLimited(void* data, int32_t index, float o) {
  if constexpr (Format::kIsInt16) {
    store<int16_t>(data, index, roundToInt16(o));
    return static_cast<double>(magnitude(o));
  } else {
    const float written = clampFloatOutput(o);
    store<float>(data, index, written);
    return static_cast<double>(magnitude(written));
  }
}

struct Peaks {
  double in0 = 0.0;
  double in1 = 0.0;
  double out0 = 0.0;
  double out1 = 0.0;
};

constexpr double kInt16PeakScale = 0.000030517578125;  // 2^-15

// True when the ring has exactly the size that one frame's cursor movement
// plus one gives (every frame then starts one cell before the previous one).
ORV_INLINE bool hasRequiredGeometry(const FrameCells& c, const ChannelLimiter& s, int32_t delayLines) {
  const int64_t movement = static_cast<int64_t>((int64_t{1} << c.passes) - 1) + 2 * int64_t{s.rampLength} +
                           int64_t{s.flatLength} + delayLines * int64_t{s.lookahead};
  return movement + 1 == int64_t{s.ringSize};
}

}  // namespace orv
