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
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "OrvConversions.h"
#include "OrvMemory.h"

namespace orv {

#if defined(__SSE__)
// A float cell moved through lane 0 of an SSE register: a plain move, bits
// unchanged, through a type that may alias any other (the load and store
// intrinsics themselves take plain float pointers).
typedef float __attribute__((may_alias)) AliasedFloat;

ORV_INLINE __m128 loadLane(const void* cell) { return _mm_set_ss(*static_cast<const AliasedFloat*>(cell)); }

ORV_INLINE void storeLane(void* cell, __m128 value) { *static_cast<AliasedFloat*>(cell) = _mm_cvtss_f32(value); }
#endif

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

// The cells of one frame as offsets from the cell where the frame starts,
// each reduced into the ring. A cell is then one wrapped addition away from
// the frame's start, so the cells of a frame do not wait on each other and
// only the start carries from frame to frame. With every step of a frame
// between 0 and the ring size (ringGeometryIsSafe), start + offset wrapped
// once is exactly where the chain of single steps lands.
struct FrameCells {
  uint32_t size;
  int32_t passes;             // window passes: log2(Lp) when lookahead > 1, else 0
  bool windowInRing;          // Lp - 1 < size: window offsets are 2^j - 1 unreduced
  uint32_t window[32];        // window cell j, j = 0 .. passes (the last one is the gain cell)
  uint32_t tapA, tapB, tapD;  // the smoother taps after the gain cell
};

template <class Fields>
ORV_INLINE FrameCells frameCells(const Fields& s) {
  FrameCells c;
  c.size = static_cast<uint32_t>(s.ringSize);
  c.passes = 0;
  uint32_t p = 0;
  c.window[0] = 0;
  if (s.lookahead > 1) {
    for (int32_t step = 1; step < s.lookahead; step *= 2) {
      p = advance(p, static_cast<uint32_t>(step), c.size);
      c.passes += 1;
      c.window[c.passes] = p;
    }
  }
  c.windowInRing = (uint32_t{1} << c.passes) - 1u < c.size;
  c.tapA = advance(p, static_cast<uint32_t>(s.rampLength), c.size);
  c.tapB = advance(c.tapA, static_cast<uint32_t>(s.flatLength), c.size);
  c.tapD = advance(c.tapB, static_cast<uint32_t>(s.rampLength), c.size);
  return c;
}

// The ring in its required geometry, where every frame starts one cell
// before the previous one: the frame's cells, from its start cell on, are
// the window cells 0 .. passes (the last is the gain cell), the taps A, B
// and D and the caller's cells after them, at offsets that never exceed
// size - 1. A cell wraps when start + offset reaches the ring size; as the
// start moves down by one cell per frame, the set of wrapped cells changes
// only when the start passes one of the offsets. A run is a stretch of
// frames without such a change: in it every cell moves down by one cell per
// frame, so each is a fixed pointer minus the frame's index in the run.
struct RingRun {
  int32_t frames;     // frames in the run, from `start` down
  float* window;      // cell 0 of the run's first frame when no window cell wraps, else null
  int32_t* gainCell;  // the cells of the run's first frame
  int32_t* tapA;
  int32_t* tapB;
  int32_t* tapD;
  uint32_t* after[2];  // the caller's cells
};

// The cells of a frame other than the window's, as fixed pointers over a
// run of frames in which none of them wraps: cell of frame n of the run =
// pointer - n. `offsets` are the gain cell, taps A, B, D and the two delay
// cells, in rising order.
struct CellRun {
  int32_t frames;
  int32_t* gain;
  int32_t* tapA;
  int32_t* tapB;
  int32_t* tapD;
  float* after[2];  // the delay cells
};

ORV_INLINE CellRun cellRun(const uint32_t (&offsets)[6], uint32_t size, uint32_t start, float* ring) {
  const uint32_t unwrappedBelow = size - start;  // offsets from here on wrap
  uint32_t firstWrapped = size;
  float* cells[6];
  for (int i = 0; i < 6; ++i) {
    const bool wraps = offsets[i] >= unwrappedBelow;
    if (wraps && offsets[i] < firstWrapped) {
      firstWrapped = offsets[i];
    }
    cells[i] = ring + (wraps ? start + offsets[i] - size : start + offsets[i]);
  }
  CellRun r;
  // The set stays while start + firstWrapped >= size, down to start = size - firstWrapped.
  r.frames =
      firstWrapped == size ? static_cast<int32_t>(start) + 1 : static_cast<int32_t>(start - (size - firstWrapped)) + 1;
  r.gain = reinterpret_cast<int32_t*>(cells[0]);
  r.tapA = reinterpret_cast<int32_t*>(cells[1]);
  r.tapB = reinterpret_cast<int32_t*>(cells[2]);
  r.tapD = reinterpret_cast<int32_t*>(cells[3]);
  r.after[0] = cells[4];
  r.after[1] = cells[5];
  return r;
}

// The run that begins with the frame starting at `start`: cellRun's, ended
// earlier where a window cell wraps first (window cells wrap from the same
// offset on; they end at the gain cell).
ORV_INLINE RingRun ringRun(const FrameCells& c, const uint32_t (&offsets)[6], uint32_t start, float* ring) {
  const CellRun cells = cellRun(offsets, c.size, start, ring);
  RingRun r;
  r.frames = cells.frames;
  const uint32_t unwrappedBelow = c.size - start;
  const uint32_t windowEnd = c.window[c.passes];
  if (windowEnd >= unwrappedBelow) {
    uint32_t firstWrapped = windowEnd;
    for (int32_t j = 0; j < c.passes; ++j) {
      if (c.window[j] >= unwrappedBelow && c.window[j] < firstWrapped) {
        firstWrapped = c.window[j];
      }
    }
    r.frames = static_cast<int32_t>(start - (c.size - firstWrapped)) + 1;
  }
  r.window = c.windowInRing && windowEnd < unwrappedBelow ? ring + start : nullptr;
  r.gainCell = cells.gain;
  r.tapA = cells.tapA;
  r.tapB = cells.tapB;
  r.tapD = cells.tapD;
  r.after[0] = reinterpret_cast<uint32_t*>(cells.after[0]);
  r.after[1] = reinterpret_cast<uint32_t*>(cells.after[1]);
  return r;
}

#if defined(__SSE2__)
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

// mask ? a : b, lane by lane.
ORV_INLINE __m128 selectPs(__m128 mask, __m128 a, __m128 b) {
  return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

ORV_INLINE __m128d selectPd(__m128d mask, __m128d a, __m128d b) {
  return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
}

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

// The window cells of a run whose window wraps (kept only when the window
// offsets rise, windowInRing): cell j of frame n is cells[j] - n.
struct WrappedWindow {
  float* cells[32];
};

ORV_INLINE WrappedWindow wrappedWindow(const FrameCells& c, uint32_t start, float* ring) {
  WrappedWindow w;
  for (int32_t j = 0; j <= c.passes; ++j) {
    w.cells[j] = ring + advance(start, c.window[j], c.size);
  }
  return w;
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

// The fixed point K of the release state in lane 0, in lane 0.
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
#endif

}  // namespace orv
