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

namespace orv {

// a + b lane by lane with a's NaN kept where both are NaN, as the literal
// build's code does for the pattern sum (the compiler may swap the
// operands of an addition, so the order is pinned in an asm statement).
ORV_INLINE __m128d addKeepingFirstNan(__m128d a, __m128d b) {
  asm("addpd %1, %0" : "+x"(a) : "x"(b));
  return a;
}

// a * b lane by lane with a's NaN kept where both are NaN (pinned as above).
ORV_INLINE __m128d mulKeepingFirstNan(__m128d a, __m128d b) {
  asm("mulpd %1, %0" : "+x"(a) : "x"(b));
  return a;
}

struct RequantiserLanes {
  __m128d twoBack;  // the errors of two frames before, lane c channel c
  __m128d oneBack;
  __m128d shape2;
  __m128d shape1PlusOne;
  __m128d roundOffset;
  __m128i mask;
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

// One frame: the output-stage values x (lane c channel c) in, the 24-bit
// values out (low int32 lanes). kPattern selects the pattern dither.
template <int kChannels, bool kPattern>
ORV_INLINE __m128i requantiseFrame(RequantiserLanes& r, __m128d x) {
  __m128d ref = x;
  if constexpr (!kPattern) {
    const uint32_t a = nextDitherValue(r.seed);
    const uint32_t b = nextDitherValue(a);
    r.seed = b;
    const double draw1 = static_cast<double>(static_cast<int32_t>(a)) * r.ditherFactor;
    const double draw2 = static_cast<double>(static_cast<int32_t>(b)) * r.ditherFactor;
    // x0 + d1 + d2 and x1 + d1 - d2 (d2 is finite, so - d2 is + (-d2) exactly).
    x = _mm_add_pd(_mm_add_pd(x, _mm_set1_pd(draw1)), _mm_setr_pd(draw2, 0.0 - draw2));
  } else {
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
    x = addKeepingFirstNan(x, _mm_mul_pd(pattern, _mm_set1_pd(r.ditherFactor)));
    ref = x;
  }
  const __m128d shaped2 = _mm_sub_pd(x, _mm_mul_pd(r.twoBack, r.shape2));
  const __m128d shaped1 = _mm_sub_pd(shaped2, _mm_mul_pd(r.oneBack, r.shape1PlusOne));
  const __m128i q = _mm_and_si128(floorToInt24Sse(_mm_add_pd(shaped1, r.roundOffset)), r.mask);
  const __m128d error = _mm_sub_pd(_mm_cvtepi32_pd(q), ref);
  r.twoBack = r.oneBack;
  r.oneBack = error;
  store<double>(r.history, historySlot(r.historyPos, 2u), _mm_cvtsd_f64(error));
  if constexpr (kChannels == 2) {
    store<double>(r.history, historySlot(r.historyPos, 6u), _mm_cvtsd_f64(_mm_unpackhi_pd(error, error)));
  }
  r.historyPos = historySlot(r.historyPos, 1u);
  return q;
}

}  // namespace orv
#endif
