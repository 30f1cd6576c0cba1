// Float-to-integer conversions that saturate, written out so that no value
// (out of range, infinite or NaN) reaches an undefined cast.
#pragma once

#include <cstdint>

#include "OrvMemory.h"

namespace orv {

// Truncation toward zero into int32; out of range and NaN give INT32_MIN.
ORV_INLINE int32_t truncToInt32OrMin(float x) {
  if (x < 2147483648.0f && x >= -2147483648.0f) {
    return static_cast<int32_t>(x);
  }
  return INT32_MIN;
}

// The 16-bit output rule: add 0.5 in double, truncate toward zero,
// clamp to [-32768, 32767]; NaN gives -32768.
ORV_INLINE int16_t roundToInt16(float o) {
  const double biased = static_cast<double>(o) + 0.5;
  if (biased < 32767.0 && biased > -32768.0) {
    return static_cast<int16_t>(static_cast<int32_t>(biased));
  }
  if (biased >= 32767.0) {
    return 32767;
  }
  return -32768;
}

// The float output rule: clamp to [-1.0, 32767/32768]; NaN passes.
ORV_INLINE float clampFloatOutput(float o) {
  if (static_cast<double>(o) > 0.999969482421875) {
    return 0.999969482421875f;
  }
  if (o < -1.0f) {
    return -1.0f;
  }
  return o;
}

// The signed 32-bit integer with only bit (exponent mod 32) set, as a float:
// 2^k for k < 31 and -2147483648.0 for k = 31.
ORV_INLINE float powerOfTwoFactor(int32_t exponent) {
  const uint32_t bit = 1u << (static_cast<uint32_t>(exponent) & 31u);
  return static_cast<float>(static_cast<int32_t>(bit));
}

}  // namespace orv
