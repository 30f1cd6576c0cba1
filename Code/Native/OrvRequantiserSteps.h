// Integer steps of the requantiser: the dither generator, the error-history
// slots and the saturating floor onto the signed 24-bit grid.
#pragma once

#include <cstdint>

#include "OrvMemory.h"

namespace orv {

constexpr int32_t kInt24Min = -8388608;
constexpr int32_t kInt24Max = 8388607;

// One step of the dither generator, wrapping modulo 2^32.
constexpr ORV_INLINE uint32_t nextDitherValue(uint32_t seed) { return seed * 11863283u + 1u; }

// Slot `offset` after `historyPos` in the host's 8 doubles. Every slot,
// the first included, is reduced modulo 8, so no historyPos can reach
// outside the history.
ORV_INLINE int32_t historySlot(int32_t historyPos, uint32_t offset) {
  return static_cast<int32_t>((static_cast<uint32_t>(historyPos) + offset) & 7u);
}

// floor(v) saturated to [-8388608, 8388607]; NaN gives -8388608. Exact for
// every double: inside the range the truncation toward zero is stepped
// down once when it lies above v. No library call.
ORV_INLINE int32_t floorToInt24(double v) {
  if (!(v >= -8388608.0)) {
    return kInt24Min;
  }
  if (v >= 8388607.0) {
    return kInt24Max;
  }
  const int32_t truncated = static_cast<int32_t>(v);
  const double back = static_cast<double>(truncated);
  if (back > v) {
    return truncated - 1;
  }
  return truncated;
}

}  // namespace orv
