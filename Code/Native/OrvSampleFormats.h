// The sample formats of OrvCHSproc and OrvCHMproc at buffer scale, and
// the output rule that writes one limited product.
#pragma once

#include <cstdint>

#include "OrvConversions.h"
#include "OrvMemory.h"

namespace orv {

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

}  // namespace orv
