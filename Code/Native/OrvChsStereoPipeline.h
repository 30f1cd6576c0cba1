// The SSE2 path of the OrvCHSproc two-channel float loop for interleaved
// stereo in the required ring geometry, as a pipeline of chunks:
//   1. the targets of a chunk and its window passes, pass by pass over the
//      whole chunk, four frames per instruction;
//   2. the release of the chunk, frame by frame (the one chain that runs
//      from frame to frame), giving the fixed-point gains K;
//   3. the ring cells, the smoother, channel 0's and the delay lines'
//      writes and the output stage, run by run, four frames at a time.
// Stage 3 runs kStageLag frames behind stage 2, in the same loop, so its
// vector work fills the time the release chain leaves free; only the
// first kStageLag frames of a call release alone. Four frames of stage 3
// and four release steps are written out for 32-bit x86
// (OrvChsStereoGroupAsm.h), which keeps the path to 32-bit x86 with GCC.
// Every result equals the scalar loop's.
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
//
// Order of the ring accesses in stage 3, within four frames of a run (a
// frame's cells from its start cell up: the gain cell at G, the taps A, B
// and D up to T, the delay cells at T + L and T + 2L, L the look-ahead;
// from one frame to the next a cell's offset grows by one): the delay
// cells of the four frames first (read, channel 1 written), then the gain
// cells, then the taps, then channel 0 (the tap D cell). The four frames'
// gain and tap cells lie below T + L - 3 in each other's terms, so with
// L >= 4 no frame meets another's delay cells; a later frame's gain cell
// lies below an earlier frame's taps, and a tap read is never a cell that
// channel 0's write of an earlier frame of the four changed. The outputs
// are written after later frames' inputs were read, so the path runs only
// when the outputs may wait (outputMayWait).
#pragma once

#if defined(__SSE2__) && defined(__i386__) && defined(__GNUC__)
#include <emmintrin.h>

#include <cstdint>
#include <type_traits>
#include <utility>

#include "OrvChannelLimiterState.h"
#include "OrvChsStereoAccess.h"
#include "OrvChsStereoGroupAsm.h"
#include "OrvGainComputer.h"
#include "OrvMemory.h"

namespace orv {

// Frames per chunk: large, so that the release chain runs on with stage 3
// through most of a call rather than stopping for each chunk's window.
constexpr int32_t kPipelineChunk = 256;
constexpr int32_t kPipelineMinFrames = 64;  // shorter calls take the earlier path
// Stage 3 runs this many frames behind the release: a multiple of 4, at
// most a chunk, and more than 4 so that stage 3 does not read a release
// state just stored (a vector load over two scalar stores stalls).
constexpr int32_t kStageLag = 16;
constexpr int32_t kPipelineMaxPasses = 10;  // look-aheads up to 1024

// The window passes' histories and one chunk of each pass: pass j's block
// holds v_j of the 2^j frames before the chunk, then v_j of the chunk's
// frames (v_0 are the targets).
struct WindowPasses {
  int32_t passes;
  int32_t begin[kPipelineMaxPasses];  // block of pass j
  alignas(16) float cells[(1 << kPipelineMaxPasses) - 1 + kPipelineMaxPasses * (kPipelineChunk + 3)];
};

ORV_INLINE void layOutPasses(WindowPasses& w, int32_t passes) {
  w.passes = passes;
  int32_t at = 0;
  for (int32_t j = 0; j < passes; ++j) {
    w.begin[j] = at;
    at += ((int32_t{1} << j) + kPipelineChunk + 3) & ~3;  // blocks start on a vector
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

// The window levels of a chunk whose targets are in pass 0's block, as
// doubles: v_{j+1}(n) = v_j(n - 2^j) > v_j(n) ? v_j(n - 2^j) : v_j(n)
// (maxps, as the scalar window rule), pass after pass; then each history
// takes the last 2^j values of its pass.
ORV_INLINE bool windowLevels(WindowPasses& w, int32_t firstPass, int32_t frames, double* levels) {
  const int32_t lastPass = w.passes - 1;
  for (int32_t j = firstPass; j < lastPass; ++j) {
    const int32_t length = int32_t{1} << j;
    const float* older = w.cells + w.begin[j];
    const float* newer = older + length;
    float* next = w.cells + w.begin[j + 1] + 2 * length;
    int32_t n = 0;
    for (; n + 8 <= frames; n += 8) {
      _mm_storeu_ps(next + n, _mm_max_ps(_mm_loadu_ps(older + n), _mm_loadu_ps(newer + n)));
      _mm_storeu_ps(next + n + 4, _mm_max_ps(_mm_loadu_ps(older + n + 4), _mm_loadu_ps(newer + n + 4)));
    }
    for (; n < frames; ++n) {
      _mm_store_ss(next + n, _mm_max_ss(_mm_load_ss(older + n), _mm_load_ss(newer + n)));
    }
  }
  // The last pass gives the levels, widened; on the way, levels that are
  // infinite or -0.0 (see releaseMaxSse) set their lanes in `unusual`.
  const __m128i magnitude = _mm_set1_epi32(0x7FFFFFFF);
  const __m128i infinity = _mm_set1_epi32(0x7F800000);
  const __m128i negativeZero = _mm_set1_epi32(static_cast<int32_t>(0x80000000u));
  __m128i unusual = _mm_setzero_si128();
  const float* older = w.cells + w.begin[lastPass];
  const float* newer = older + (int32_t{1} << lastPass);
  int32_t n = 0;
  for (; n + 4 <= frames; n += 4) {
    const __m128 v = _mm_max_ps(_mm_loadu_ps(older + n), _mm_loadu_ps(newer + n));
    const __m128i bits = _mm_castps_si128(v);
    unusual = _mm_or_si128(unusual, _mm_or_si128(_mm_cmpeq_epi32(_mm_and_si128(bits, magnitude), infinity),
                                                 _mm_cmpeq_epi32(bits, negativeZero)));
    _mm_storeu_pd(levels + n, _mm_cvtps_pd(v));
    _mm_storeu_pd(levels + n + 2, _mm_cvtps_pd(_mm_movehl_ps(v, v)));
  }
  for (; n < frames; ++n) {
    // Lanes 1 .. 3 hold 0.0 > 0.0 ? 0.0 : 0.0, which is usual.
    const __m128 v = _mm_max_ss(_mm_load_ss(older + n), _mm_load_ss(newer + n));
    const __m128i bits = _mm_castps_si128(v);
    unusual = _mm_or_si128(unusual, _mm_or_si128(_mm_cmpeq_epi32(_mm_and_si128(bits, magnitude), infinity),
                                                 _mm_cmpeq_epi32(bits, negativeZero)));
    _mm_store_sd(levels + n, _mm_cvtss_sd(_mm_setzero_pd(), v));
  }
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

// What stage 3 carries from frame to frame: the smoother's last sum
// y(n-1) and rise y(n-1) - y(n-2) in every lane, the largest gain (the
// meter takes it at the end, see finishMeter) and the four peaks in0,
// in1, out0, out1 (see runChsStereoFloatInRuns); and its constant lanes.
struct OutputLanes {
  __m128i y;
  __m128i rise;
  __m128i shift;
  __m128 largest;
  __m128 peak;
  __m128 absMask;
  __m128 upper;
  __m128 lower;
  __m128 gain;
  __m128 toFixed;    // release state to K, as fixedFromRelease
  __m128 fromFixed;  // sums to gains, as gainFromSums
};

// The clamped outputs of delayed samples and gains, lane by lane.
ORV_INLINE __m128 clampedOutput(const OutputLanes& c, __m128 gains, __m128 delayed) {
  const __m128 o = _mm_mul_ps(gains, delayed);
  return _mm_max_ps(c.lower, _mm_min_ps(c.upper, o));
}

// Stage 3 of frame n of a run: `releases`, `in` and `out` point at the
// frame's release state, input and output.
ORV_INLINE void ringStageFrame(const CellRun& r, int32_t n, const double* releases, const float* in, float* out,
                               OutputLanes& l) {
  const __m128 x = loadPair(in, 0);  // lanes 0, 1: channels 0, 1
  const __m128 d0 = _mm_load_ss(r.after[0] - n);
  _mm_store_ss(r.after[0] - n, _mm_shuffle_ps(x, x, 1));
  const __m128 d1 = _mm_load_ss(r.after[1] - n);

  const __m128i k = fixedFromRelease(_mm_load_sd(releases));
  storeLane(r.gain - n, _mm_castsi128_ps(k));
  const __m128i a = _mm_castps_si128(loadLane(r.tapA - n));
  const __m128i b = _mm_castps_si128(loadLane(r.tapB - n));
  const __m128i d = _mm_castps_si128(loadLane(r.tapD - n));
  const __m128i t = _mm_shuffle_epi32(tapSumSse(k, a, b, d, l.shift), _MM_SHUFFLE(0, 0, 0, 0));
  storeLane(r.tapD - n, x);
  l.rise = _mm_add_epi32(l.rise, t);
  l.y = _mm_add_epi32(l.y, l.rise);
  const __m128 gain = gainFromSums(l.y);
  l.largest = _mm_max_ps(l.largest, gain);

  const __m128 delayed = _mm_unpacklo_ps(d0, d1);
  const __m128 written = clampedOutput(l, _mm_mul_ps(gain, l.gain), delayed);
  storePair(out, 0, written);
  l.peak = _mm_max_ps(l.peak, _mm_movelh_ps(_mm_and_ps(delayed, l.absMask), _mm_and_ps(written, l.absMask)));
}

// Stage 3 of a chunk's frames from the start cell `start` on, run by run:
// four frames at a time, each four followed by `alongside()`, then the
// run's frames left one by one, followed by `alongside()` once (so that
// the work alongside keeps pace with the frames). Returns the start cell
// after the chunk.
template <class Alongside>
ORV_INLINE uint32_t ringStage(uint32_t start, int32_t frames, const double* releases, const float* in, float* out,
                              OutputLanes& l, const uint32_t (&offsets)[6], uint32_t size, float* ring,
                              Alongside alongside) {
  for (int32_t done = 0; done < frames;) {
    const CellRun r = cellRun(offsets, size, start, ring);
    const int32_t count = r.frames < frames - done ? r.frames : frames - done;
    const GroupPointers p = {in + 2 * done, out + 2 * done, releases + done, r.gain - 3,    r.tapA - 3,
                             r.tapB - 3,    r.tapD - 3,     r.after[0] - 3,  r.after[1] - 3};
    __m128 peak = l.peak;  // in a register through the run's groups
    int32_t n = 0;
    for (; n + 4 <= count; n += 4) {
      ringStageGroupAsm(p, n, l, peak);
      alongside();
    }
    l.peak = peak;
    if (n < count) {
      for (; n < count; ++n) {
        ringStageFrame(r, n, releases + done + n, in + 2 * (done + n), out + 2 * (done + n), l);
      }
      alongside();
    }
    done += count;
    start = start >= static_cast<uint32_t>(count) ? start - static_cast<uint32_t>(count)
                                                  : start + size - static_cast<uint32_t>(count);
  }
  return start;
}

// releaseSse with the choice folded into a maximum: max(x + (h - x) *
// release, x) (maxsd returns x unless the first operand is greater). It is
// releaseSse bit for bit when the release is not below 0 (nor NaN), x is
// neither infinite nor -0.0 (a NaN x is fine) and, for a release of 0, h
// is not +infinity: then x + (h - x) * release is at least x when h > x
// (equal only with the same bits) and at most x (or NaN) otherwise. The
// state keeps the last condition: with a release of 0 and such levels it
// never becomes +infinity.
ORV_INLINE __m128d releaseMaxSse(__m128d h, __m128d x, __m128d release) {
  return _mm_max_sd(_mm_add_sd(x, _mm_mul_sd(_mm_sub_sd(h, x), release)), x);
}

ORV_INLINE bool releaseMaxMayRun(__m128d h, __m128d release) {
  const double r = _mm_cvtsd_f64(release);
  return r >= 0.0 && (r > 0.0 || _mm_cvtsd_f64(h) != INFINITY);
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
  __m128 previous0 = _mm_load1_ps(history0);                                            // lane 3: v_0(n - 1)
  __m128 previous1 = _mm_castpd_ps(_mm_load1_pd(reinterpret_cast<double*>(history1)));  // lanes 2, 3
  __m128 previous2 = kPasses > 2 ? _mm_load_ps(history2) : _mm_setzero_ps();            // frames n - 4 ..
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

// True when runChsStereoFloatPipeline may run the call, and pays: with
// at least a chunk and at least as many frames as the window histories it
// moves in and out.
ORV_INLINE bool pipelineMayRun(const BufferStruct* input, const BufferStruct* output, int32_t frames,
                               const ChannelLimiter& s, const FrameCells& cells) {
  return s.lookahead >= 4 && cells.passes <= kPipelineMaxPasses && frames >= kPipelineMinFrames &&
         frames >= (int32_t{1} << cells.passes) && outputMayWait(input, output, frames, s);
}

// The release step of a chunk: releaseMaxSse where it may run, else releaseSse.
struct MaxStep {
  static constexpr bool kMax = true;
  __m128d release;
  ORV_INLINE __m128d operator()(__m128d h, __m128d x) const { return releaseMaxSse(h, x, release); }
};

struct SelectStep {
  static constexpr bool kMax = false;
  __m128d release;
  ORV_INLINE __m128d operator()(__m128d h, __m128d x) const { return releaseSse(h, x, release); }
};

inline void runChsStereoFloatPipeline(const BufferStruct* input, const BufferStruct* output, int32_t frames,
                                      ChannelLimiter& state, float effectiveOutputGain, Peaks& peaks,
                                      const FrameCells& cells) {
  ChannelLimiter s = state;
  const float* in = static_cast<const float*>(input->channel[0].data);
  float* out = static_cast<float*>(output->channel[0].data);
  const uint32_t size = cells.size;
  const uint32_t delay = static_cast<uint32_t>(s.lookahead);
  const uint32_t offsets[6] = {cells.window[cells.passes], cells.tapA, cells.tapB, cells.tapD, cells.tapD + delay,
                               cells.tapD + 2 * delay};
  const __m128 threshold = _mm_set1_ps(s.threshold);
  const __m128 negThreshold = _mm_set1_ps(0.0f - s.threshold);
  GainLanes lanes = gainLanes(s);
  OutputLanes l;
  l.y = lastSum(lanes.prev);
  l.rise = lastRise(lanes.prev);
  l.shift = lanes.shift;
  l.largest = _mm_set1_ps(-INFINITY);
  l.peak = _mm_setzero_ps();
  l.absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  l.upper = _mm_set1_ps(0.999969482421875f);
  l.lower = _mm_set1_ps(-1.0f);
  l.gain = _mm_set1_ps(effectiveOutputGain);
  l.toFixed = _mm_set1_ps(kToFixed);
  l.fromFixed = _mm_set1_ps(kFromFixed);

  WindowPasses w;
  layOutPasses(w, cells.passes);
  const uint32_t firstStart = static_cast<uint32_t>(s.ringPos);
  moveHistories<false>(w, s.ring, size, firstStart);
  alignas(16) double levels[kPipelineChunk];
  // The release states of the frames from kStageLag before a chunk to its
  // end (frame f at f - base), for the chunk being released and the next.
  alignas(16) double releases[2][kStageLag + kPipelineChunk];

  // Stage 3 runs kStageLag frames behind the release: chunk by chunk, the
  // release of a chunk runs alongside stage 3 of as many frames, up to
  // kStageLag before the chunk's end; a last pass does the rest.
  int32_t stageBegin = 0;  // the first frame stage 3 has not done
  int32_t base = -kStageLag;
  uint32_t start = firstStart;
  int32_t current = 0;
  __m128d release = lanes.releaseState;
  for (int32_t chunkStart = 0;; chunkStart += kPipelineChunk) {
    const int32_t rest = frames - chunkStart;
    const int32_t chunkFrames = rest <= 0 ? 0 : rest < kPipelineChunk ? rest : kPipelineChunk;
    const int32_t lagged = chunkStart + chunkFrames - kStageLag;
    const int32_t stageEnd = chunkFrames == 0 ? frames : lagged > 0 ? lagged : 0;
    bool levelsUsual = true;
    if (chunkFrames > 0) {
      levelsUsual = chunkLevels(in + 2 * chunkStart, chunkFrames, w, threshold, negThreshold, l.absMask, levels);
    }
    double* buffer = releases[current];
    double* chunkReleases = buffer + (chunkStart - base);
    const auto bothStages = [&](auto step) __attribute__((always_inline)) {
      int32_t released = 0;
      const auto releaseFour = [&]() __attribute__((always_inline)) {
        if (released + 4 <= chunkFrames) {
          if constexpr (std::remove_reference_t<decltype(step)>::kMax) {
            releaseMaxFourAsm(release, levels + released, chunkReleases + released, step.release);
          } else {
            for (int32_t i = 0; i < 4; ++i) {
              release = step(release, _mm_load_sd(levels + released + i));
              _mm_store_sd(chunkReleases + released + i, release);
            }
          }
          released += 4;
        }
      };
      // Stage 3 of a frame needs its release, kStageLag frames ahead.
      for (; released < chunkFrames && released < stageBegin + kStageLag - chunkStart; ++released) {
        release = step(release, _mm_load_sd(levels + released));
        _mm_store_sd(chunkReleases + released, release);
      }
      start = ringStage(start, stageEnd - stageBegin, buffer + (stageBegin - base), in + 2 * stageBegin,
                        out + 2 * stageBegin, l, offsets, size, s.ring, releaseFour);
      for (; released < chunkFrames; ++released) {
        release = step(release, _mm_load_sd(levels + released));
        _mm_store_sd(chunkReleases + released, release);
      }
    };
    if (levelsUsual && releaseMaxMayRun(release, lanes.release)) {
      bothStages(MaxStep{lanes.release});
    } else {
      bothStages(SelectStep{lanes.release});
    }
    stageBegin = stageEnd;
    if (chunkFrames == 0) {
      break;
    }
    if (chunkStart + chunkFrames < frames) {
      // The next chunk's buffer starts with this one's last kStageLag states
      // (this chunk is whole, so they start at kPipelineChunk).
      double* next = releases[current ^ 1];
      for (int32_t i = 0; i < kStageLag; i += 2) {
        _mm_store_pd(next + i, _mm_load_pd(buffer + kPipelineChunk + i));
      }
      current ^= 1;
      base = lagged;
    }
  }
  lanes.releaseState = release;
  const uint32_t lastStart = start;
  moveHistories<true>(w, s.ring, size, lastStart);
  if (frames > 0) {
    finishMeter(lanes, l.largest);
  }
  lanes.prev = lastTwoSums(l.y, l.rise);
  s.ringPos = static_cast<int32_t>(lastStart);
  storeGainLanes(s, lanes);
  state = s;
  storePeaks(peaks, l.peak);
}

}  // namespace orv
#endif
