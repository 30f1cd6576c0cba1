// Sample moves of the chunked fast paths: four samples of one channel
// (any stride) into and out of the lanes of SSE registers, lane i frame i,
// and four frames' ring cells, which lie in four adjacent cells with the
// last frame's lowest.
#pragma once

#include "OrvFastPathConfig.h"

#if ORV_PIPELINE_PATH
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "OrvMemory.h"
#include "OrvSseLanes.h"

namespace orv {

// The same for floats, through lane 0.
ORV_INLINE float mulKeepingFirstNan(float a, float b) {
  return _mm_cvtss_f32(mulKeepingFirstNan(_mm_set_ss(a), _mm_set_ss(b)));
}

ORV_INLINE float addKeepingFirstNan(float a, float b) {
  return _mm_cvtss_f32(addKeepingFirstNan(_mm_set_ss(a), _mm_set_ss(b)));
}

ORV_INLINE __m128 reversedLanes(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

// Four frames' cells from `cell` (frame 0's) down, lane i frame i.
ORV_INLINE __m128 loadFourCells(const void* cell) {
  return reversedLanes(_mm_loadu_ps(static_cast<const float*>(cell) - 3));  // an unaligned vector may alias
}

ORV_INLINE void storeFourCells(void* cell, __m128 v) { _mm_storeu_ps(static_cast<float*>(cell) - 3, reversedLanes(v)); }

// Float samples as bits, 16-bit samples widened exactly to float.
ORV_INLINE __m128 loadFloatSample(const unsigned char* at) { return loadLane(at); }

ORV_INLINE __m128 loadInt16Sample(const unsigned char* at) {
  int16_t v;
  std::memcpy(&v, at, sizeof v);
  return _mm_cvtsi32_ss(_mm_setzero_ps(), v);
}

// Four samples `step` bytes apart, lane i sample i.
ORV_INLINE __m128 loadFourFloats(const unsigned char* at, intptr_t step) {
  if (step == 4) {
    return _mm_loadu_ps(reinterpret_cast<const float*>(at));  // an unaligned vector may alias
  }
  const __m128 a = _mm_unpacklo_ps(loadLane(at), loadLane(at + step));
  const __m128 b = _mm_unpacklo_ps(loadLane(at + 2 * step), loadLane(at + 3 * step));
  return _mm_movelh_ps(a, b);
}

ORV_INLINE int32_t int16At(const unsigned char* at) {
  int16_t v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

ORV_INLINE __m128 loadFourInt16(const unsigned char* at, intptr_t step) {
  if (step == 2) {
    double four;
    std::memcpy(&four, at, sizeof four);
    const __m128i raw = _mm_castpd_si128(_mm_set_sd(four));
    return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(raw, raw), 16));
  }
  return _mm_cvtepi32_ps(
      _mm_setr_epi32(int16At(at), int16At(at + step), int16At(at + 2 * step), int16At(at + 3 * step)));
}

// Four frames of interleaved 16-bit stereo (sixteen bytes from channel
// 0's sample of the first frame) and the samples of either channel, widened.
ORV_INLINE __m128i loadFourPairs(const unsigned char* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));  // an unaligned vector may alias
}

ORV_INLINE __m128 firstOfPairs(__m128i pairs) { return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16)); }

ORV_INLINE __m128 secondOfPairs(__m128i pairs) { return _mm_cvtepi32_ps(_mm_srai_epi32(pairs, 16)); }

ORV_INLINE void storeFourFloats(unsigned char* at, intptr_t step, __m128 v) {
  if (step == 4) {
    _mm_storeu_ps(reinterpret_cast<float*>(at), v);  // an unaligned vector may alias
    return;
  }
  storeLane(at, v);
  storeLane(at + step, _mm_shuffle_ps(v, v, 1));
  storeLane(at + 2 * step, _mm_movehl_ps(v, v));
  storeLane(at + 3 * step, _mm_shuffle_ps(v, v, 3));
}

ORV_INLINE void storeInt16(unsigned char* at, int32_t v) {
  const int16_t sample = static_cast<int16_t>(v);
  std::memcpy(at, &sample, sizeof sample);
}

// Four 16-bit samples in the low words of `packed` (lane i word i).
ORV_INLINE void storeFourInt16(unsigned char* at, intptr_t step, __m128i packed) {
  if (step == 2) {
    const double four = _mm_cvtsd_f64(_mm_castsi128_pd(packed));
    std::memcpy(at, &four, sizeof four);
    return;
  }
  storeInt16(at, _mm_extract_epi16(packed, 0));
  storeInt16(at + step, _mm_extract_epi16(packed, 1));
  storeInt16(at + 2 * step, _mm_extract_epi16(packed, 2));
  storeInt16(at + 3 * step, _mm_extract_epi16(packed, 3));
}

// roundToInt16 of four products, packed into words 0 to 3: the double
// sum with 0.5 above 32767 gives 32767, NaN and everything from -2^31 down
// give -2^31 from the truncation and so -32768 from the saturating pack.
// The products are first held to 32767 as floats (minps keeps a NaN
// second operand): a sum with 0.5 that the double clamp would take to
// 32767 then lies below 32767.5, which truncates to 32767 as well.
ORV_INLINE __m128i roundFourToInt16(__m128 o) {
  const __m128d half = _mm_set1_pd(0.5);
  const __m128 held = _mm_min_ps(_mm_set1_ps(32767.0f), o);
  const __m128d low = _mm_add_pd(_mm_cvtps_pd(held), half);
  const __m128d high = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(held, held)), half);
  const __m128i q = _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high));
  return _mm_packs_epi32(q, q);
}

}  // namespace orv
#endif
