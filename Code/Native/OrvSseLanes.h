// Moves of float samples and ring cells through SSE registers, bits
// unchanged, and lane selects.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "OrvMemory.h"

namespace orv {

// A float cell moved through lane 0 of an SSE register: a plain move, bits
// unchanged, through a type that may alias any other (the load and store
// intrinsics themselves take plain float pointers).
typedef float __attribute__((may_alias)) AliasedFloat;

ORV_INLINE __m128 loadLane(const void* cell) { return _mm_set_ss(*static_cast<const AliasedFloat*>(cell)); }

ORV_INLINE void storeLane(void* cell, __m128 value) { *static_cast<AliasedFloat*>(cell) = _mm_cvtss_f32(value); }

// A sample or ring cell in lane 0 of an SSE register, bits unchanged.
ORV_INLINE __m128 loadSample(const void* base, intptr_t byteOffset) {
  return loadLane(static_cast<const unsigned char*>(base) + byteOffset);
}

ORV_INLINE void storeSample(void* base, intptr_t byteOffset, __m128 value) {
  storeLane(static_cast<unsigned char*>(base) + byteOffset, value);
}

// Two adjacent samples in lanes 0 and 1 (eight bytes, any alignment of 4).
// Moved through memcpy: the pair intrinsics take double pointers, and a
// double access must not be ordered by type against the float ones.
ORV_INLINE __m128 loadPair(const void* base, intptr_t byteOffset) {
  double pair;
  std::memcpy(&pair, static_cast<const unsigned char*>(base) + byteOffset, sizeof pair);
  return _mm_castpd_ps(_mm_set_sd(pair));
}

ORV_INLINE void storePair(void* base, intptr_t byteOffset, __m128 value) {
  const double pair = _mm_cvtsd_f64(_mm_castps_pd(value));
  std::memcpy(static_cast<unsigned char*>(base) + byteOffset, &pair, sizeof pair);
}

// mask ? a : b, lane by lane, as b ^ (mask & (a ^ b)): with a and b fixed
// in a loop, a ^ b is computed once and each select takes two instructions.
ORV_INLINE __m128 selectPs(__m128 mask, __m128 a, __m128 b) {
  return _mm_xor_ps(b, _mm_and_ps(mask, _mm_xor_ps(a, b)));
}

ORV_INLINE __m128d selectPd(__m128d mask, __m128d a, __m128d b) {
  return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
}

// a * b and a + b lane by lane with a's NaN kept where both are NaN: the
// compiler may swap the operands of a multiplication or an addition, and
// with two NaNs the first operand's is the result, so the order is pinned
// in an asm statement (the order the literal build's code keeps).
ORV_INLINE __m128 mulKeepingFirstNan(__m128 a, __m128 b) {
  asm("mulps %1, %0" : "+x"(a) : "x"(b));
  return a;
}

ORV_INLINE __m128 addKeepingFirstNan(__m128 a, __m128 b) {
  asm("addps %1, %0" : "+x"(a) : "x"(b));
  return a;
}

ORV_INLINE __m128d mulKeepingFirstNan(__m128d a, __m128d b) {
  asm("mulpd %1, %0" : "+x"(a) : "x"(b));
  return a;
}

ORV_INLINE __m128d addKeepingFirstNan(__m128d a, __m128d b) {
  asm("addpd %1, %0" : "+x"(a) : "x"(b));
  return a;
}

}  // namespace orv
#endif
