// The gain computer: detector peak of one frame in, smoothed negated gain
// out (-1.0 is unity, 0.0 silence). Shared by all three entry points.
//
// It works on any object that has the gain-computer fields under these
// names (cOrvProcess, or the locals of OrvCHSproc and OrvCHMproc):
//   threshold     limiter ceiling, in the units of the peak
//   release       release coefficient per frame (used in double)
//   ringSize      cells in the host's ring
//   rampLength    first/last tap distance of the fixed-point smoother
//   flatLength    middle tap distance of the smoother
//   sumShift      right shift of each fixed-point gain (low five bits)
//   lookahead     bound of the doubling window
//   ring, ringInt the host's ring, as float and as int32 cells
//   ringPos       ring cursor
//   releaseState  release-smoothed negated gain (double)
//   sumPrev1/2    smoother output one and two frames back
//   gainMeter     largest smoothed negated gain so far
//   doublingStep  scratch step of the window loop
//   toFixed       2^31 (float), fromFixed 2^-31 (double)
//
// The steps are written one operation per statement so that builds whose
// arithmetic runs on the x87 unit round each one as the SSE builds do.
#pragma once

#include <cstdint>

#include "OrvConversions.h"
#include "OrvMemory.h"

namespace orv {

// The cursor step: add, then subtract the ring size once if not below it.
// Done in uint32_t: with a cursor inside the ring and a step from 0 to the
// ring size the sum never leaves the unsigned range.
ORV_INLINE uint32_t advance(uint32_t position, uint32_t step, uint32_t size) {
  uint32_t next = position + step;
  if (next >= size) {
    next -= size;
  }
  return next;
}

// True when every cursor step of a limiting frame stays inside the ring.
// The required ring geometry always passes; anything else that passes
// keeps the cursor in the ring.
ORV_INLINE bool ringGeometryIsSafe(int32_t ringSize, int32_t ringPos, int32_t rampLength, int32_t flatLength,
                                   int32_t lookahead) {
  if (ringSize < 1 || ringPos < 0 || ringPos >= ringSize) {
    return false;
  }
  if (rampLength < 0 || rampLength > ringSize || flatLength < 0 || flatLength > ringSize) {
    return false;
  }
  if (lookahead < 0 || lookahead > ringSize) {
    return false;
  }
  // The window's doubling step must not overflow.
  return lookahead < 2 || lookahead <= (1 << 30);
}

// The steps of one frame, shared by computeGain and the frame loops of
// OrvCHSproc and OrvCHMproc.

// 1. Target gain against the threshold (NaN and equality give unity).
ORV_INLINE float targetGain(float peak, float threshold) {
  float v = -1.0f;
  if (peak > threshold) {
    const float negThreshold = 0.0f - threshold;
    v = negThreshold / peak;
  }
  return v;
}

// The look-ahead window keeps the earlier level only when it is greater.
ORV_INLINE float windowMax(float v, float earlier) { return earlier > v ? earlier : v; }

// 3. Release: instant attack, recovery towards -1.0 by `release` (the
// float coefficient, widened).
ORV_INLINE double releaseStep(double h, float v, double release) {
  const double x = static_cast<double>(v);
  double j = x;
  if (h > x) {
    const double distance = h - x;
    const double scaled = distance * release;
    j = x + scaled;
  }
  return j;
}

// 4. Fixed point of the released gain.
ORV_INLINE int32_t fixedGain(double j, float toFixed) {
  const float jFloat = static_cast<float>(j);
  const float scaledGain = jFloat * toFixed;
  return truncToInt32OrMin(scaledGain);
}

// 5. and 6. The double running sum over the shifted taps, wrapping modulo
// 2^32, and the float gain it gives (the double product is exact).
template <class Fields>
ORV_INLINE float runningSum(Fields& s, int32_t k0, int32_t a, int32_t b, int32_t d) {
  const uint32_t prev1 = static_cast<uint32_t>(s.sumPrev1);
  const uint32_t prev2 = static_cast<uint32_t>(s.sumPrev2);
  const uint32_t y = static_cast<uint32_t>(k0) - static_cast<uint32_t>(a) - static_cast<uint32_t>(b) +
                     static_cast<uint32_t>(d) + 2u * prev1 - prev2;
  s.sumPrev2 = s.sumPrev1;
  s.sumPrev1 = static_cast<int32_t>(y);
  const double gainDouble = static_cast<double>(static_cast<int32_t>(y)) * s.fromFixed;
  return static_cast<float>(gainDouble);
}

// 7. The gain-reduction meter keeps the deepest reduction.
ORV_INLINE float meterMax(float meter, float g) { return meter > g ? meter : g; }

template <class Fields>
ORV_INLINE float computeGain(Fields& s, float peak) {
  const uint32_t size = static_cast<uint32_t>(s.ringSize);
  uint32_t p = static_cast<uint32_t>(s.ringPos);

  float v = targetGain(peak, s.threshold);

  // 2. Look-ahead window: maximum over Lp frames by doubling steps.
  if (s.lookahead > 1) {
    s.doublingStep = 1;
    do {
      store<float>(s.ring, static_cast<int32_t>(p), v);
      p = advance(p, static_cast<uint32_t>(s.doublingStep), size);
      v = windowMax(v, load<float>(s.ring, static_cast<int32_t>(p)));
      s.doublingStep = s.doublingStep * 2;
    } while (s.doublingStep < s.lookahead);
  }

  const double j = releaseStep(s.releaseState, v, static_cast<double>(s.release));
  s.releaseState = j;

  // 4. The fixed-point gain is stored under the cursor and read back as the first tap.
  const int32_t k = fixedGain(j, s.toFixed);
  store<int32_t>(s.ringInt, static_cast<int32_t>(p), k);

  const uint32_t shift = static_cast<uint32_t>(s.sumShift) & 31u;
  const int32_t k0 = load<int32_t>(s.ringInt, static_cast<int32_t>(p)) >> shift;
  p = advance(p, static_cast<uint32_t>(s.rampLength), size);
  const int32_t a = load<int32_t>(s.ringInt, static_cast<int32_t>(p)) >> shift;
  p = advance(p, static_cast<uint32_t>(s.flatLength), size);
  const int32_t b = load<int32_t>(s.ringInt, static_cast<int32_t>(p)) >> shift;
  p = advance(p, static_cast<uint32_t>(s.rampLength), size);
  const int32_t d = load<int32_t>(s.ringInt, static_cast<int32_t>(p)) >> shift;
  const float g = runningSum(s, k0, a, b, d);

  s.gainMeter = meterMax(s.gainMeter, g);
  s.ringPos = static_cast<int32_t>(p);
  return g;
}

}  // namespace orv
