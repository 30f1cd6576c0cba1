// The gain computer in SSE2 registers, for the fast paths: the same
// operations as the literal steps, one instruction each, lane by lane.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>

#include "OrvRingRuns.h"
#include "OrvSseLanes.h"

namespace orv {

// computeGain for frame n of a run (its start cell start0 - n), in three
// parts with the frame's values in SSE registers: targetSse, windowInRunSse
// (look-ahead window, kPasses passes unrolled, or c.passes ones when
// kPasses is negative) and gainInRunSse (release, fixed point, smoother,
// meter). The same operations, each one instruction, using what the
// instructions define: maxss returns its second operand unless the first
// is greater (the window rule); cvttps2dq returns INT32_MIN for every value
// out of range and for NaN, as truncToInt32OrMin does (raising the
// invalid-operation status flag for them); psrad is the arithmetic shift
// and the lane sums wrap modulo 2^32. The comparisons of the target and
// the release become masks, so no frame branches on its data.

// targetGain in lane 0 (lanes of four frames for the _ps forms): below the
// threshold (or NaN) the quotient is -1 / 1, so the division runs on the
// operands of the frames that need it and on exact ones otherwise.
ORV_INLINE __m128 targetSse(__m128 peak, __m128 threshold, __m128 negThreshold) {
  const __m128 above = _mm_cmpgt_ss(peak, threshold);
  const __m128 numerator = selectPs(above, negThreshold, _mm_set_ss(-1.0f));
  const __m128 denominator = selectPs(above, peak, _mm_set_ss(1.0f));
  return _mm_div_ss(numerator, denominator);
}

ORV_INLINE __m128 targetsSse(__m128 peaks, __m128 threshold, __m128 negThreshold) {
  const __m128 above = _mm_cmpgt_ps(peaks, threshold);
  const __m128 numerator = selectPs(above, negThreshold, _mm_set1_ps(-1.0f));
  const __m128 denominator = selectPs(above, peaks, _mm_set1_ps(1.0f));
  return _mm_div_ps(numerator, denominator);
}

// The window passes of a frame whose cells do not wrap, from its cell 0
// on; returns the window level in lane 0.
template <int kPasses>
ORV_INLINE __m128 windowDirectSse(float* cells, __m128 v) {
#pragma GCC unroll 32
  for (int j = 0; j < (kPasses > 0 ? kPasses : 0); ++j) {
    storeLane(cells + (1 << j) - 1, v);
    v = _mm_max_ss(loadLane(cells + (2 << j) - 1), v);
  }
  return v;
}

// The same for frame n of a run whose window wraps.
template <int kPasses>
ORV_INLINE __m128 windowWrappedSse(const WrappedWindow& w, int32_t n, __m128 v) {
#pragma GCC unroll 32
  for (int j = 0; j < (kPasses > 0 ? kPasses : 0); ++j) {
    storeLane(w.cells[j] - n, v);
    v = _mm_max_ss(loadLane(w.cells[j + 1] - n), v);
  }
  return v;
}

// The window passes for any pass count: by pointer when the run's window
// does not wrap, else the chain of steps from the frame's start cell.
template <class Fields>
ORV_INLINE __m128 windowInRunSse(Fields& s, const FrameCells& c, const RingRun& r, int32_t n, uint32_t start,
                                 __m128 v) {
  if (r.window != nullptr) {
    float* cells = r.window - n;
    for (int32_t j = 0; j < c.passes; ++j) {
      storeLane(cells + (int32_t{1} << j) - 1, v);
      v = _mm_max_ss(loadLane(cells + (int32_t{2} << j) - 1), v);
    }
    return v;
  }
  float level = _mm_cvtss_f32(v);
  uint32_t p = start;
  for (int32_t j = 0; j < c.passes; ++j) {
    store<float>(s.ring, static_cast<int32_t>(p), level);
    p = advance(p, uint32_t{1} << j, c.size);
    level = windowMax(level, load<float>(s.ring, static_cast<int32_t>(p)));
  }
  return _mm_set_ss(level);
}

// The release state, the smoother's two last sums in the integer lanes of
// one register (lane 0 sumPrev1, lane 1 sumPrev2, shifted by psrad: the
// same 32-bit wrapping arithmetic as runningSum) and the gain meter, kept
// in registers for a whole call.
struct GainLanes {
  __m128d releaseState;
  __m128d release;
  __m128i prev;
  __m128i shift;
  __m128 meter;
};

template <class Fields>
ORV_INLINE GainLanes gainLanes(const Fields& s) {
  return {_mm_set_sd(s.releaseState), _mm_set_sd(static_cast<double>(s.release)),
          _mm_setr_epi32(s.sumPrev1, s.sumPrev2, 0, 0), _mm_cvtsi32_si128(s.sumShift & 31), _mm_set_ss(s.gainMeter)};
}

template <class Fields>
ORV_INLINE void storeGainLanes(Fields& s, const GainLanes& lanes) {
  s.releaseState = _mm_cvtsd_f64(lanes.releaseState);
  s.sumPrev1 = _mm_cvtsi128_si32(lanes.prev);
  s.sumPrev2 = _mm_cvtsi128_si32(_mm_srli_si128(lanes.prev, 4));
  s.gainMeter = _mm_cvtss_f32(lanes.meter);
}

// releaseStep: h > x ? x + (h - x) * release : x (false for NaN).
ORV_INLINE __m128d releaseSse(__m128d h, __m128d x, __m128d release) {
  const __m128d falling = _mm_cmplt_sd(x, h);
  const __m128d recovered = _mm_add_sd(x, _mm_mul_sd(_mm_sub_sd(h, x), release));
  return selectPd(falling, recovered, x);
}

// The fixed-point scales as floats: release state to K, sums to gains.
constexpr float kToFixed = 2147483648.0f;
constexpr float kFromFixed = 0x1p-31f;

// The fixed point K of the release state: lane 0 in, K in lane 0.
ORV_INLINE __m128i fixedFromRelease(__m128d j) {
  return _mm_cvttps_epi32(_mm_mul_ss(_mm_cvtsd_ss(_mm_setzero_ps(), j), _mm_set_ss(kToFixed)));
}

// Release and fixed point: returns K in lane 0.
ORV_INLINE __m128i fixedGainSse(GainLanes& lanes, __m128 level) {
  const __m128d j = releaseSse(lanes.releaseState, _mm_cvtss_sd(_mm_setzero_pd(), level), lanes.release);
  lanes.releaseState = j;
  return fixedFromRelease(j);
}

// The shifted tap sum k - a - b + d, lane by lane.
ORV_INLINE __m128i tapSumSse(__m128i k, __m128i a, __m128i b, __m128i d, __m128i shift) {
  return _mm_add_epi32(
      _mm_sub_epi32(_mm_sub_epi32(_mm_sra_epi32(k, shift), _mm_sra_epi32(a, shift)), _mm_sra_epi32(b, shift)),
      _mm_sra_epi32(d, shift));
}

// y * 2^-31 rounded to float: rounding commutes with the power-of-two
// scale (no result is subnormal), so the integer is rounded and scaled.
ORV_INLINE __m128 gainFromSums(__m128i y) { return _mm_mul_ps(_mm_cvtepi32_ps(y), _mm_set1_ps(kFromFixed)); }

// The whole gain computer after the window; returns g in lane 0.
ORV_INLINE __m128 gainInRunSse(GainLanes& lanes, const RingRun& r, int32_t n, __m128 level) {
  const __m128i k = fixedGainSse(lanes, level);
  storeLane(r.gainCell - n, _mm_castsi128_ps(k));
  const __m128i a = _mm_castps_si128(loadLane(r.tapA - n));
  const __m128i b = _mm_castps_si128(loadLane(r.tapB - n));
  const __m128i d = _mm_castps_si128(loadLane(r.tapD - n));
  const __m128i taps = tapSumSse(k, a, b, d, lanes.shift);
  const __m128i y =
      _mm_sub_epi32(_mm_add_epi32(taps, _mm_add_epi32(lanes.prev, lanes.prev)), _mm_srli_si128(lanes.prev, 4));
  lanes.prev = _mm_unpacklo_epi32(y, lanes.prev);
  const __m128 g = _mm_mul_ss(_mm_cvtepi32_ps(y), _mm_set_ss(kFromFixed));
  lanes.meter = _mm_max_ss(lanes.meter, g);
  return g;
}

// The smoother sums of `count` frames of a run whose gain computer ran up
// to the fixed point (the gain cells hold K): the tap sums four frames at
// a time (the cells of frames n .. n + 3 are four adjacent cells, frame
// n + 3 lowest), then the running sum frame by frame, into sums.
ORV_INLINE void tapSumsOfRun(const RingRun& r, int32_t count, __m128i shift, int32_t* sums) {
  int32_t n = 0;
  for (; n + 4 <= count; n += 4) {
    const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.gainCell - n - 3));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.tapA - n - 3));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.tapB - n - 3));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.tapD - n - 3));
    const __m128i taps = tapSumSse(k, a, b, d, shift);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + n), _mm_shuffle_epi32(taps, _MM_SHUFFLE(0, 1, 2, 3)));
  }
  for (; n < count; ++n) {
    const __m128i k = _mm_castps_si128(loadLane(r.gainCell - n));
    const __m128i a = _mm_castps_si128(loadLane(r.tapA - n));
    const __m128i b = _mm_castps_si128(loadLane(r.tapB - n));
    const __m128i d = _mm_castps_si128(loadLane(r.tapD - n));
    sums[n] = _mm_cvtsi128_si32(tapSumSse(k, a, b, d, shift));
  }
}

// The smoother as running totals: y(n-1) and the rise e(n-1) = y(n-1) -
// y(n-2) in every lane, from and back to its last two sums (lane 0
// y(n-1), lane 1 y(n-2)).
ORV_INLINE __m128i lastSum(__m128i prev) { return _mm_shuffle_epi32(prev, _MM_SHUFFLE(0, 0, 0, 0)); }

ORV_INLINE __m128i lastRise(__m128i prev) {
  return _mm_sub_epi32(lastSum(prev), _mm_shuffle_epi32(prev, _MM_SHUFFLE(1, 1, 1, 1)));
}

ORV_INLINE __m128i lastTwoSums(__m128i y, __m128i rise) { return _mm_unpacklo_epi32(y, _mm_sub_epi32(y, rise)); }

// Sums of lanes 0 .. i in lane i, wrapping modulo 2^32.
ORV_INLINE __m128i prefixSums(__m128i v) {
  v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
  return _mm_add_epi32(v, _mm_slli_si128(v, 8));
}

// runningSum over `count` tap sums and the gains it gives, four frames at
// a time, with their largest value in the lanes of `largest`. The step
// y(n) - y(n-1) = y(n-1) - y(n-2) + t(n) makes the rise e(n) = y(n) - y(n-1)
// a running total of the tap sums and y a running total of e, all modulo
// 2^32 as in runningSum. Every gain is finite and never -0.0, so the
// largest of them, taken in any order, meets the meter as the chain of
// meter steps would (see finishMeter).
ORV_INLINE void gainsOfTapSums(GainLanes& lanes, const int32_t* sums, int32_t count, float* gains, __m128& largest) {
  __m128i y = lastSum(lanes.prev);
  __m128i rise = lastRise(lanes.prev);
  int32_t n = 0;
  for (; n + 4 <= count; n += 4) {
    const __m128i rises = _mm_add_epi32(prefixSums(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + n))), rise);
    const __m128i ys = _mm_add_epi32(prefixSums(rises), y);
    rise = _mm_shuffle_epi32(rises, _MM_SHUFFLE(3, 3, 3, 3));
    y = _mm_shuffle_epi32(ys, _MM_SHUFFLE(3, 3, 3, 3));
    const __m128 g = gainFromSums(ys);
    _mm_storeu_ps(gains + n, g);
    largest = _mm_max_ps(largest, g);
  }
  for (; n < count; ++n) {
    rise = _mm_add_epi32(rise, _mm_cvtsi32_si128(sums[n]));
    y = _mm_add_epi32(y, rise);
    const __m128 g = gainFromSums(y);
    _mm_store_ss(gains + n, g);
    largest = _mm_max_ss(largest, g);
    rise = _mm_shuffle_epi32(rise, _MM_SHUFFLE(0, 0, 0, 0));
    y = _mm_shuffle_epi32(y, _MM_SHUFFLE(0, 0, 0, 0));
  }
  lanes.prev = lastTwoSums(y, rise);
}

// The meter after the gains whose largest values are in `largest` (lanes
// that saw no gain hold -infinity; at least one gain was seen): meter > g ?
// meter : g, step by step, ends in the meter when it is greater than every
// gain and else in the largest gain (NaN in the meter included).
ORV_INLINE void finishMeter(GainLanes& lanes, __m128 largest) {
  const __m128 half = _mm_max_ps(largest, _mm_movehl_ps(largest, largest));
  const __m128 top = _mm_max_ss(half, _mm_shuffle_ps(half, half, 1));
  lanes.meter = _mm_max_ss(lanes.meter, top);
}

}  // namespace orv
#endif
