// The requantiser of OrvNQSproc (cOrvProcess's OrvStereoNQS/OrvMonoNQS)
// with its error feedback in registers: channel 0 in lane 0, channel 1 in
// lane 1 of SSE2 doubles, each lane the literal operations.
//
// Channel 0's frame k reads history slots k and k + 1 after the call's
// first historyPos and writes slot k + 2; channel 1 reads k + 4 and k + 5
// and writes k + 6 (all modulo 8). The last writer of every slot read is
// the same channel two and one frames before (the other channel's writes
// to it come earlier), or for the first two frames the host's values. So
// each channel's last two errors can stay in registers, loaded once; every
// error is still stored into its slot, in the literal order, so the
// history ends as the literal loop leaves it.
#pragma once

#include "OrvFastPathConfig.h"

#if ORV_PIPELINE_PATH
#include <emmintrin.h>

#include <cstdint>

#include "OrvMemory.h"
#include "OrvProcess.h"
#include "OrvRequantiserSteps.h"
#include "OrvSseLanes.h"

namespace orv {

// k where mask is -2^k for k 0 to 23 (the mask then keeps the multiples of
// 2^k), else -1.
ORV_INLINE int32_t maskStepBits(int32_t mask) {
  for (int32_t k = 0; k < 24; ++k) {
    if (static_cast<uint32_t>(mask) == (~uint32_t{0} << k)) {
      return k;
    }
  }
  return -1;
}

// True when the requantiser may round in the double domain
// (floorToStepSse): the output mask is -2^k and the SSE rounding mode is to
// nearest (in the other modes x - x is -0.0, where the integer route
// gives +0.0).
ORV_INLINE bool doubleFloorServes(int32_t mask) { return maskStepBits(mask) >= 0 && (_mm_getcsr() & 0x6000u) == 0u; }

struct RequantiserLanes {
  __m128d twoBack;  // the errors of two frames before, lane c channel c
  __m128d oneBack;
  __m128d shape2;
  __m128d shape1PlusOne;
  __m128d roundOffset;
  __m128i mask;
  __m128d magic;  // 1.5 * 2^(52 + k) for an output mask of -2^k (see floorToStepSse)
  __m128d step;   // 2^k
  double* history;
  int32_t historyPos;
  uint32_t seed;
  double ditherFactor;
  float patternRamp;
  float patternSign;
  float patternStep;
};

template <int kChannels>
ORV_INLINE RequantiserLanes requantiserLanes(const cOrvProcess<2, 1>& p) {
  RequantiserLanes r;
  const auto slot = [&](uint32_t offset) { return load<double>(p.errorHistory, historySlot(p.historyPos, offset)); };
  r.twoBack = _mm_setr_pd(slot(0), kChannels == 2 ? slot(4) : 0.0);
  r.oneBack = _mm_setr_pd(slot(1), kChannels == 2 ? slot(5) : 0.0);
  r.shape2 = _mm_set1_pd(p.shapeCoef2);
  r.shape1PlusOne = _mm_set1_pd(p.shapeCoef1PlusOne);
  r.roundOffset = _mm_set1_pd(p.roundOffset);
  r.mask = _mm_set1_epi32(p.outputMask);
  const int32_t k = maskStepBits(p.outputMask);
  const double step = k >= 0 ? static_cast<double>(uint32_t{1} << k) : 1.0;
  r.magic = _mm_set1_pd(6755399441055744.0 * step);
  r.step = _mm_set1_pd(step);
  r.history = p.errorHistory;
  r.historyPos = p.historyPos;
  r.seed = static_cast<uint32_t>(p.ditherSeed);
  r.ditherFactor = p.ditherFactor;
  r.patternRamp = p.patternRamp;
  r.patternSign = p.patternSign;
  r.patternStep = p.patternStep;
  return r;
}

ORV_INLINE void storeRequantiserLanes(cOrvProcess<2, 1>& p, const RequantiserLanes& r) {
  p.historyPos = r.historyPos;
  p.ditherSeed = static_cast<int32_t>(r.seed);
  p.patternRamp = r.patternRamp;
  p.patternSign = r.patternSign;
}

// floorToInt24 lane by lane: the value clamped to [-2^23, 2^23 - 1] (NaN
// to -2^23; maxpd returns its second operand for NaN), truncated, and
// stepped down where the truncation lies above it. In the low two int32 lanes.
ORV_INLINE __m128i floorToInt24Sse(__m128d v) {
  const __m128d clamped = _mm_min_pd(_mm_max_pd(v, _mm_set1_pd(-8388608.0)), _mm_set1_pd(8388607.0));
  const __m128i truncated = _mm_cvttpd_epi32(clamped);
  const __m128d above = _mm_cmpgt_pd(_mm_cvtepi32_pd(truncated), clamped);
  return _mm_add_epi32(truncated, _mm_shuffle_epi32(_mm_castpd_si128(above), _MM_SHUFFLE(3, 3, 2, 0)));
}

// (floorToInt24Sse(v) & mask) as doubles for a mask of -2^k, without the
// round trip through the integers: the clamp as there, then the nearest
// multiple of 2^k (adding and subtracting 1.5 * 2^(52 + k), whose ulp is
// 2^k: both steps exact for the clamped values, the sum rounded to a
// neighbouring multiple in any rounding mode), stepped down by 2^k where it
// lies above the clamped value. That is floor(clamped / 2^k) * 2^k, which
// for the integers of the range is floor(clamped) & -2^k; a zero result is
// +0.0 in round-to-nearest, as the converted integer.
ORV_INLINE __m128d floorToStepSse(__m128d v, __m128d magic, __m128d step) {
  const __m128d clamped = _mm_min_pd(_mm_max_pd(v, _mm_set1_pd(-8388608.0)), _mm_set1_pd(8388607.0));
  const __m128d nearest = _mm_sub_pd(_mm_add_pd(clamped, magic), magic);
  const __m128d above = _mm_cmpgt_pd(nearest, clamped);
  return _mm_sub_pd(nearest, _mm_and_pd(above, step));
}

// The random dither's generator n steps on: seed * multiplier[n] + sum[n]
// (mod 2^32), as n steps of nextDitherValue.
struct DitherJumps {
  uint32_t multiplier[9];
  uint32_t sum[9];
};

constexpr DitherJumps ditherJumps() {
  DitherJumps j{};
  const uint32_t multiplier = nextDitherValue(1u) - nextDitherValue(0u);
  j.multiplier[0] = 1u;
  j.sum[0] = 0u;
  for (int n = 1; n < 9; ++n) {
    j.multiplier[n] = j.multiplier[n - 1] * multiplier;
    j.sum[n] = nextDitherValue(j.sum[n - 1]);
  }
  return j;
}

// The random dither's draws (d1, d2) of four frames, draws[i] frame i, and
// the seed after them: the generator's eight values from one seed at once
// (the low words of seed * multiplier, pmuludq two at a time), each value
// times the dither factor as the frame-by-frame draw.
ORV_INLINE void fourFramesOfDraws(RequantiserLanes& r, __m128d (&draws)[4]) {
  static constexpr DitherJumps kJumps = ditherJumps();
  const __m128i seed = _mm_set1_epi32(static_cast<int32_t>(r.seed));
  const auto values = [&](int first) {
    const __m128i even = _mm_mul_epu32(seed, _mm_setr_epi32(static_cast<int32_t>(kJumps.multiplier[first]), 0,
                                                            static_cast<int32_t>(kJumps.multiplier[first + 2]), 0));
    const __m128i odd = _mm_mul_epu32(seed, _mm_setr_epi32(static_cast<int32_t>(kJumps.multiplier[first + 1]), 0,
                                                           static_cast<int32_t>(kJumps.multiplier[first + 3]), 0));
    const __m128i products = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(3, 1, 2, 0)),
                                                _mm_shuffle_epi32(odd, _MM_SHUFFLE(3, 1, 2, 0)));
    return _mm_add_epi32(
        products,
        _mm_setr_epi32(static_cast<int32_t>(kJumps.sum[first]), static_cast<int32_t>(kJumps.sum[first + 1]),
                       static_cast<int32_t>(kJumps.sum[first + 2]), static_cast<int32_t>(kJumps.sum[first + 3])));
  };
  const __m128i first = values(1);   // frames 0 and 1
  const __m128i second = values(5);  // frames 2 and 3
  const __m128d factor = _mm_set1_pd(r.ditherFactor);
  draws[0] = _mm_mul_pd(_mm_cvtepi32_pd(first), factor);
  draws[1] = _mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(first, 8)), factor);
  draws[2] = _mm_mul_pd(_mm_cvtepi32_pd(second), factor);
  draws[3] = _mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(second, 8)), factor);
  r.seed = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(second, _MM_SHUFFLE(3, 3, 3, 3))));
}

// The random dither's draws of one frame, (d1, d2).
ORV_INLINE __m128d oneFrameOfDraws(RequantiserLanes& r) {
  const uint32_t a = nextDitherValue(r.seed);
  const uint32_t b = nextDitherValue(a);
  r.seed = b;
  const double draw1 = static_cast<double>(static_cast<int32_t>(a)) * r.ditherFactor;
  const double draw2 = static_cast<double>(static_cast<int32_t>(b)) * r.ditherFactor;
  return _mm_setr_pd(draw1, draw2);
}

// x0 + d1 + d2 and x1 + d1 - d2 (d2 is finite, so - d2 is + (-d2) exactly).
ORV_INLINE __m128d withDraws(__m128d x, __m128d draws) {
  const __m128d negated = _mm_sub_pd(_mm_setzero_pd(), draws);
  return _mm_add_pd(_mm_add_pd(x, _mm_unpacklo_pd(draws, draws)), _mm_unpackhi_pd(draws, negated));
}

// The pattern dither of one frame added to x.
ORV_INLINE __m128d withPattern(RequantiserLanes& r, __m128d x) {
  float ramp = r.patternRamp - r.patternStep;
  if (magnitude(ramp) > magnitude(r.patternStep)) {
    ramp = r.patternStep;
  }
  r.patternRamp = ramp;
  const float sign = 0.0f - r.patternSign;
  r.patternSign = sign;
  const float sum = ramp + sign;
  const float difference = ramp - sign;
  const __m128d pattern = _mm_setr_pd(static_cast<double>(sum), static_cast<double>(difference));
  return addKeepingFirstNan(x, _mm_mul_pd(pattern, _mm_set1_pd(r.ditherFactor)));
}

// The error feedback and rounding of one frame: the dithered values x and
// the values the error is taken against (ref) in, the 24-bit values out
// (low int32 lanes); the errors move into oneBack and twoBack.
// kDoubleFloor selects the rounding in the double domain (doubleFloorServes).
template <bool kDoubleFloor>
ORV_INLINE __m128i shapeAndRound(const RequantiserLanes& r, __m128d x, __m128d ref, __m128d& twoBack,
                                 __m128d& oneBack) {
  const __m128d shaped2 = _mm_sub_pd(x, _mm_mul_pd(twoBack, r.shape2));
  const __m128d shaped1 = _mm_sub_pd(shaped2, _mm_mul_pd(oneBack, r.shape1PlusOne));
  __m128i q;
  __m128d error;
  if constexpr (kDoubleFloor) {
    const __m128d written = floorToStepSse(_mm_add_pd(shaped1, r.roundOffset), r.magic, r.step);
    error = _mm_sub_pd(written, ref);
    q = _mm_cvttpd_epi32(written);
  } else {
    q = _mm_and_si128(floorToInt24Sse(_mm_add_pd(shaped1, r.roundOffset)), r.mask);
    error = _mm_sub_pd(_mm_cvtepi32_pd(q), ref);
  }
  twoBack = oneBack;
  oneBack = error;
  return q;
}

// One frame: the output-stage values x (lane c channel c) in, the 24-bit
// values out; the frame's errors (lane c channel c) into `error`.
// kPattern selects the pattern dither.
template <bool kPattern, bool kDoubleFloor>
ORV_INLINE __m128i requantiseFrame(RequantiserLanes& r, __m128d x, __m128d& error) {
  const __m128d dithered = kPattern ? withPattern(r, x) : withDraws(x, oneFrameOfDraws(r));
  const __m128i q = shapeAndRound<kDoubleFloor>(r, dithered, kPattern ? dithered : x, r.twoBack, r.oneBack);
  error = r.oneBack;
  return q;
}

// The dithered values of four frames, x[i] frame i, with the draws of the
// random dither made at once.
template <bool kPattern>
ORV_INLINE void ditherFourFrames(RequantiserLanes& r, const __m128d (&x)[4], __m128d (&dithered)[4]) {
  if constexpr (kPattern) {
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      dithered[i] = withPattern(r, x[i]);
    }
  } else {
    __m128d draws[4];
    fourFramesOfDraws(r, draws);
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      dithered[i] = withDraws(x[i], draws[i]);
    }
  }
}

// The error history as the literal loop leaves it after `frames` frames
// (at least 8) from the call's first historyPos: errors[f % 8] holds frame
// f's errors. Channel 0's frame f writes slot f + 2 and channel 1's slot
// f + 6 after it, so with two channels the last four frames' writes cover
// all eight slots, with one channel the last eight frames' do.
template <int kChannels>
ORV_INLINE void storeErrorHistory(RequantiserLanes& r, const __m128d (&errors)[8], int32_t frames) {
  const uint32_t last = static_cast<uint32_t>(frames);
  for (uint32_t f = last - (kChannels == 2 ? 4u : 8u); f < last; ++f) {
    const __m128d e = errors[f & 7u];
    store<double>(r.history, historySlot(r.historyPos, f + 2u), _mm_cvtsd_f64(e));
    if constexpr (kChannels == 2) {
      store<double>(r.history, historySlot(r.historyPos, f + 6u), _mm_cvtsd_f64(_mm_unpackhi_pd(e, e)));
    }
  }
  r.historyPos = historySlot(r.historyPos, last);
}

}  // namespace orv
#endif
