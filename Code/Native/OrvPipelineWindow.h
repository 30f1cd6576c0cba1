// The look-ahead window of the SSE2 pipeline, pass by pass over a whole
// chunk of interleaved stereo frames, four frames per instruction.
//
// The window passes never touch the ring inside the call. Pass j of frame
// n stores its value v_j(n) in the cell at offset 2^j - 1 and reads
// v_j(n - 2^j) from the cell at offset 2^(j+1) - 1, which holds it: no
// other cell role of the call writes that cell in between, and for n <
// 2^j it holds what it held before the call. No other role reads a value
// a window pass stored. So the cells at offsets 1 .. G (G = 2^P - 1, the
// gain cell) before the first frame are the histories of the passes, v_j
// of the 2^j frames before the call at offsets 2^j .. 2^(j+1) - 1, read
// once; and the cells at offsets 1 .. G before the frame after the call
// take the histories back, which is what the last window stores leave
// there (or what was there, where the call stored nothing).
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "OrvGainComputerSse.h"
#include "OrvMemory.h"
#include "OrvSseLanes.h"
#include "OrvStereoLayout.h"

namespace orv {

// Frames per chunk: large, so that the release chain runs on with stage 3
// through most of a call rather than stopping for each chunk's window.
constexpr int32_t kPipelineChunk = 256;
constexpr int32_t kPipelineMaxPasses = 10;  // look-aheads up to 1024

// The window passes' histories and one chunk of each pass: pass j's block
// holds v_j of the 2^j frames before the chunk, then v_j of the chunk's
// frames (v_0 are the targets).
struct WindowPasses {
  int32_t passes;
  int32_t begin[kPipelineMaxPasses];  // block of pass j
  alignas(16) float cells[(1 << kPipelineMaxPasses) - 1 + kPipelineMaxPasses * (kPipelineChunk + 3)];
};

// Where pass j's block begins in WindowPasses::cells.
constexpr int32_t passBlockBegin(int32_t j) {
  int32_t at = 0;
  for (int32_t i = 0; i < j; ++i) {
    at += ((int32_t{1} << i) + kPipelineChunk + 3) & ~3;  // blocks start on a vector
  }
  return at;
}

ORV_INLINE void layOutPasses(WindowPasses& w, int32_t passes) {
  w.passes = passes;
  for (int32_t j = 0; j < passes; ++j) {
    w.begin[j] = passBlockBegin(j);
  }
}

// Cell `offset` after `start`, the ring wrapped once (offset < size).
ORV_INLINE float* ringCell(float* ring, uint32_t size, uint32_t start, uint32_t offset) {
  return ring + advance(start, offset, size);
}

// Calls f(std::integral_constant<int, passes>) for a pass count the
// pipeline takes (2 .. kPipelineMaxPasses); returns false for others.
// The per-pass loops inside then have fixed lengths, so that each of their
// branches keeps one pattern from call to call and is predicted (loops of
// a length that changes from pass to pass mispredict at every pass).
template <class F>
ORV_INLINE bool withPassCount(int32_t passes, F f) {
  return [&]<int... kLess>(std::integer_sequence<int, kLess...>) __attribute__((always_inline)) {
    return ((passes == kLess + 2 && (f(std::integral_constant<int, kLess + 2>{}), true)) || ...);
  }
  (std::make_integer_sequence<int, kPipelineMaxPasses - 1>{});
}

// One history value and its ring cell, or four values and the four cells
// below `top` (top - 3 .. top), turned round: history i is cell top - i.
template <bool kToRing>
ORV_INLINE void moveCell(float* history, float* cell) {
  if (kToRing) {
    storeLane(cell, loadLane(history));
  } else {
    storeLane(history, loadLane(cell));
  }
}

template <bool kToRing>
ORV_INLINE void moveFourTurned(float* history, float* top) {
  if (kToRing) {
    const __m128 v = _mm_loadu_ps(history);
    _mm_storeu_ps(top - 3, _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)));
  } else {
    const __m128 v = _mm_loadu_ps(top - 3);
    _mm_storeu_ps(history, _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)));
  }
}

// The history of pass kPass from the cells at offsets 2^(kPass+1) - 1
// down to 2^kPass after `cells`, or back into them, where none of them
// wraps: a loop of a fixed length, four at a time from pass 2 on.
template <bool kToRing, int kPass>
ORV_INLINE void moveHistory(float* history, float* cells) {
  constexpr int32_t length = int32_t{1} << kPass;
  float* top = cells + (2 * length - 1);  // the cell of the oldest frame
  for (int32_t i = 0; i < length; i += length < 4 ? 1 : 4) {
    if constexpr (length < 4) {
      moveCell<kToRing>(history + i, top - i);
    } else {
      moveFourTurned<kToRing>(history + i, top - i);
    }
  }
}

// The histories from the cells at offsets 1 .. G after `start` (the
// history of pass j, oldest frame first, from offset 2^(j+1) - 1 down to
// 2^j), or back into them.
template <bool kToRing>
ORV_INLINE void moveHistories(WindowPasses& w, float* ring, uint32_t size, uint32_t start) {
  // Where no cell wraps (most calls), pass by pass with loops of fixed lengths.
  float* startCell = ring + start;
  const auto unwrapped = [&](auto passes) __attribute__((always_inline)) {
    [&]<int... kPass>(std::integer_sequence<int, kPass...>) __attribute__((always_inline)) {
      (moveHistory<kToRing, kPass>(w.cells + w.begin[kPass], startCell), ...);
    }
    (std::make_integer_sequence<int, passes()>{});
  };
  if (start + (uint32_t{1} << w.passes) - 1u < size && withPassCount(w.passes, unwrapped)) {
    return;
  }
  for (int32_t j = 0; j < w.passes; ++j) {
    const int32_t length = int32_t{1} << j;
    float* history = w.cells + w.begin[j];
    const uint32_t first = start + static_cast<uint32_t>(length);  // the cell at offset 2^j
    if (length >= 4 && first + static_cast<uint32_t>(length) <= size) {
      // The cells do not wrap: four at a time.
      float* top = ring + first + length - 1;
      for (int32_t i = 0; i < length; i += 4) {
        moveFourTurned<kToRing>(history + i, top - i);
      }
      continue;
    }
    for (int32_t i = 0; i < length; ++i) {
      moveCell<kToRing>(history + i, ringCell(ring, size, start, static_cast<uint32_t>(2 * length - 1 - i)));
    }
  }
}

// Levels that are infinite or -0.0 (see releaseMaxSse) set their lanes.
ORV_INLINE __m128i unusualLevels(__m128i unusual, __m128 v) {
  const __m128i bits = _mm_castps_si128(v);
  const __m128i infinite = _mm_cmpeq_epi32(_mm_and_si128(bits, _mm_set1_epi32(0x7FFFFFFF)), _mm_set1_epi32(0x7F800000));
  const __m128i negativeZero = _mm_cmpeq_epi32(bits, _mm_set1_epi32(static_cast<int32_t>(0x80000000u)));
  return _mm_or_si128(unusual, _mm_or_si128(infinite, negativeZero));
}

// kLanes (4 or 1) values of a pass from `at` on, lane i frame i.
template <int kLanes>
ORV_INLINE __m128 loadPassValues(const float* at) {
  if constexpr (kLanes == 4) {
    return _mm_loadu_ps(at);
  } else {
    return _mm_load_ss(at);
  }
}

template <int kLanes>
ORV_INLINE void storePassValues(float* at, __m128 v) {
  if constexpr (kLanes == 4) {
    _mm_storeu_ps(at, v);
  } else {
    _mm_store_ss(at, v);
  }
}

// The window rule, older > newer ? older : newer, on kLanes lanes (for one,
// lanes 1 .. 3 keep the older operand's).
template <int kLanes>
ORV_INLINE __m128 windowMax(__m128 older, __m128 newer) {
  if constexpr (kLanes == 4) {
    return _mm_max_ps(older, newer);
  } else {
    return _mm_max_ss(older, newer);
  }
}

// kLanes levels, widened.
template <int kLanes>
ORV_INLINE void storeLevels(double* at, __m128 v) {
  if constexpr (kLanes == 4) {
    _mm_storeu_pd(at, _mm_cvtps_pd(v));
    _mm_storeu_pd(at + 2, _mm_cvtps_pd(_mm_movehl_ps(v, v)));
  } else {
    _mm_store_sd(at, _mm_cvtss_sd(_mm_setzero_pd(), v));
  }
}

// Passes kFirst .. kPasses - 1 of kLanes frames from frame n on, their
// levels (the last pass's values, widened) out and their unusual lanes
// into `unusual` (for one frame, lanes 1 .. 3 hold 0.0 > 0.0 ? 0.0 : 0.0,
// which is usual).
template <int kPasses, int kFirst, int kLanes>
ORV_INLINE void sweepFrames(float* cells, int32_t n, double* levels, __m128i& unusual) {
  constexpr int32_t kLast = kPasses - 1;
  const auto older = [cells](int32_t j) __attribute__((always_inline)) { return cells + passBlockBegin(j); };
  const auto newer = [cells](int32_t j) __attribute__((always_inline)) {
    return cells + passBlockBegin(j) + (int32_t{1} << j);
  };
  __m128 v = loadPassValues<kLanes>(newer(kFirst) + n);
#pragma GCC unroll 10
  for (int32_t j = kFirst; j < kLast; ++j) {
    v = windowMax<kLanes>(loadPassValues<kLanes>(older(j) + n), v);
    storePassValues<kLanes>(newer(j + 1) + n, v);
  }
  v = windowMax<kLanes>(loadPassValues<kLanes>(older(kLast) + n), v);
  unusual = unusualLevels(unusual, v);
  storeLevels<kLanes>(levels + n, v);
}

// Passes kFirst .. kPasses - 1 of a chunk in one sweep over its frames:
// pass j + 1's value of frame n needs pass j's of frames n and n - 2^j, so
// from pass 2 on (2^j >= 4) a vector of frames takes each pass in turn,
// pass j's older values read back from its block, where an earlier vector
// (or the history) left them. Returns the lanes of unusual levels.
template <int kPasses, int kFirst>
ORV_INLINE __m128i sweepPasses(float* cells, int32_t frames, double* levels) {
  static_assert(kFirst >= 1 && kFirst <= kPasses - 1 && (kFirst >= 2 || kFirst == kPasses - 1));
  __m128i unusual = _mm_setzero_si128();
  int32_t n = 0;
  for (; n + 4 <= frames; n += 4) {
    sweepFrames<kPasses, kFirst, 4>(cells, n, levels, unusual);
  }
  for (; n < frames; ++n) {
    sweepFrames<kPasses, kFirst, 1>(cells, n, levels, unusual);
  }
  return unusual;
}

// sweepPasses for the pass count and the first pass it sweeps: 2 or 3,
// or the last pass where that is pass 1.
template <int kPasses>
ORV_INLINE __m128i sweepPasses(float* cells, int32_t first, int32_t frames, double* levels) {
  if constexpr (kPasses == 2) {
    return sweepPasses<2, 1>(cells, frames, levels);
  } else if constexpr (kPasses == 3) {
    return sweepPasses<3, 2>(cells, frames, levels);
  } else {
    return first == 3 ? sweepPasses<kPasses, 3>(cells, frames, levels) : sweepPasses<kPasses, 2>(cells, frames, levels);
  }
}

// The window levels of a chunk whose targets are in pass 0's block, and
// whose passes below firstPass have run, as doubles: v_{j+1}(n) = v_j(n -
// 2^j) > v_j(n) ? v_j(n - 2^j) : v_j(n) (maxps, as the scalar window
// rule); then each history takes the last 2^j values of its pass. Returns
// false where a level is unusual. One function for every path, called
// once per chunk.
__attribute__((noinline)) inline bool windowLevels(WindowPasses& w, int32_t firstPass, int32_t frames, double* levels) {
  const int32_t lastPass = w.passes - 1;
  // Passes 0 and 1 pair frames of one vector: pass by pass over the chunk.
  const int32_t swept = firstPass > 2 ? firstPass : lastPass < 2 ? lastPass : 2;
  for (int32_t j = firstPass; j < swept; ++j) {
    const int32_t length = int32_t{1} << j;
    const float* older = w.cells + w.begin[j];
    const float* newer = older + length;
    float* next = w.cells + w.begin[j + 1] + 2 * length;
    int32_t n = 0;
    for (; n + 4 <= frames; n += 4) {
      _mm_storeu_ps(next + n, _mm_max_ps(_mm_loadu_ps(older + n), _mm_loadu_ps(newer + n)));
    }
    for (; n < frames; ++n) {
      _mm_store_ss(next + n, _mm_max_ss(_mm_load_ss(older + n), _mm_load_ss(newer + n)));
    }
  }
  __m128i unusual = _mm_setzero_si128();  // every caller has 2 .. kPipelineMaxPasses passes
  withPassCount(
      w.passes, [&](auto passes) __attribute__((always_inline)) {
        unusual = sweepPasses<passes()>(w.cells, swept, frames, levels);
      });
  for (int32_t j = firstPass; j < w.passes; ++j) {
    // Moving down by `frames` cells, four at a time only when that is at
    // least four (a source vector then never holds a cell already moved).
    float* block = w.cells + w.begin[j];
    const int32_t length = int32_t{1} << j;
    int32_t i = 0;
    if (frames >= 4) {
      for (; i + 4 <= length; i += 4) {
        _mm_storeu_ps(block + i, _mm_loadu_ps(block + frames + i));
      }
    }
    for (; i < length; ++i) {
      storeLane(block + i, loadLane(block + frames + i));
    }
  }
  return _mm_movemask_epi8(unusual) == 0;
}

// The targets of a chunk, into pass 0's block after its history.
ORV_INLINE void chunkTargets(const float* in, int32_t frames, float* targets, __m128 threshold, __m128 negThreshold,
                             __m128 absMask) {
  int32_t t = 0;
  for (; t + 4 <= frames; t += 4) {
    _mm_storeu_ps(targets + t, interleavedTargets(in + 2 * t, absMask, threshold, negThreshold));
  }
  for (; t < frames; ++t) {
    const __m128 m0 = _mm_and_ps(_mm_load_ss(in + 2 * t), absMask);
    const __m128 m1 = _mm_and_ps(_mm_load_ss(in + 2 * t + 1), absMask);
    _mm_store_ss(targets + t, targetSse(_mm_max_ss(m1, m0), threshold, negThreshold));
  }
}

// The targets of a chunk of whole vectors with window passes 0 ..
// kPasses - 1 on them, into pass kPasses's block, and the histories of
// those passes: lane i of a vector is frame n + i; pass 0 pairs it with
// frame n + i - 1 and pass 1 with n + i - 2 (the frames before n from the
// previous vectors), pass 2 with the previous vector. (A fourth pass here
// leaves too few registers and measured slower than its own loop.)
template <int kPasses>
ORV_INLINE void targetsAndFirstPasses(const float* in, int32_t frames, WindowPasses& w, __m128 threshold,
                                      __m128 negThreshold, __m128 absMask) {
  static_assert(kPasses >= 2 && kPasses <= 3);
  float* history0 = w.cells + w.begin[0];
  float* history1 = w.cells + w.begin[1];
  float* history2 = w.cells + w.begin[2];
  float* next = w.cells + w.begin[kPasses] + (1 << kPasses);
  __m128 previous0 = _mm_load1_ps(history0);  // lane 3: v_0(n - 1)
  double history1Pair;                        // two float cells, moved as one double through memcpy
  std::memcpy(&history1Pair, history1, sizeof history1Pair);
  __m128 previous1 = _mm_castpd_ps(_mm_set1_pd(history1Pair));                // lanes 2, 3
  __m128 previous2 = kPasses > 2 ? _mm_load_ps(history2) : _mm_setzero_ps();  // frames n - 4 ..
  for (int32_t n = 0; n < frames; n += 4) {
    const __m128 v0 = interleavedTargets(in + 2 * n, absMask, threshold, negThreshold);
    const __m128 ends = _mm_shuffle_ps(previous0, v0, _MM_SHUFFLE(0, 0, 3, 3));
    const __m128 older0 = _mm_shuffle_ps(ends, v0, _MM_SHUFFLE(2, 1, 2, 0));
    const __m128 v1 = _mm_max_ps(older0, v0);
    const __m128 older1 = _mm_shuffle_ps(previous1, v1, _MM_SHUFFLE(1, 0, 3, 2));
    const __m128 v2 = _mm_max_ps(older1, v1);
    previous0 = v0;
    previous1 = v1;
    if constexpr (kPasses == 2) {
      _mm_storeu_ps(next + n, v2);
    } else {
      _mm_storeu_ps(next + n, _mm_max_ps(previous2, v2));
      previous2 = v2;
    }
  }
  _mm_store_ss(history0, _mm_shuffle_ps(previous0, previous0, _MM_SHUFFLE(3, 3, 3, 3)));
  _mm_storeh_pi(reinterpret_cast<__m64*>(history1), previous1);
  if constexpr (kPasses > 2) {
    _mm_store_ps(history2, previous2);
  }
}

// The window levels of a chunk: the targets with as many passes as
// targetsAndFirstPasses takes (up to three, never the last one) when the
// chunk is whole vectors, else the targets alone; the other passes in
// windowLevels, whose answer it returns.
ORV_INLINE bool chunkLevels(const float* in, int32_t frames, WindowPasses& w, __m128 threshold, __m128 negThreshold,
                            __m128 absMask, double* levels) {
  const int32_t fused = frames % 4 != 0 ? 0 : w.passes - 1 < 3 ? w.passes - 1 : 3;
  switch (fused) {
    case 2:
      targetsAndFirstPasses<2>(in, frames, w, threshold, negThreshold, absMask);
      break;
    case 3:
      targetsAndFirstPasses<3>(in, frames, w, threshold, negThreshold, absMask);
      break;
    default:
      chunkTargets(in, frames, w.cells + w.begin[0] + 1, threshold, negThreshold, absMask);
      return windowLevels(w, 0, frames, levels);
  }
  return windowLevels(w, fused, frames, levels);
}

}  // namespace orv
#endif
