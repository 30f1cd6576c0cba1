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
// Every result equals the literal loop's.
// The window's cells and histories: OrvPipelineWindow.h.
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
// when the outputs may be written late (outputMayBeWrittenLate).
#pragma once

#if defined(__SSE2__) && defined(__i386__) && defined(__GNUC__)
#include <emmintrin.h>

#include <cstdint>
#include <type_traits>

#include "OrvChannelLimiterLocals.h"
#include "OrvChsStereoGroupAsm.h"
#include "OrvGainComputerSse.h"
#include "OrvMemory.h"
#include "OrvMeters.h"
#include "OrvPipelineWindow.h"
#include "OrvRingRuns.h"
#include "OrvSseLanes.h"
#include "OrvStereoLayout.h"

namespace orv {

constexpr int32_t kPipelineMinFrames = 64;  // shorter calls take the in-runs path
// Stage 3 runs this many frames behind the release: a multiple of 4, at
// most a chunk, and more than 4 so that stage 3 does not read a release
// state just stored (a vector load over two scalar stores stalls).
constexpr int32_t kStageLag = 16;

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
// four frames at a time, each four followed by `betweenGroups()`, then the
// run's frames left one by one, followed by `betweenGroups()` once (so that
// the work between the groups keeps pace with the frames). Returns the start cell
// after the chunk.
template <class BetweenGroups>
ORV_INLINE uint32_t ringStage(uint32_t start, int32_t frames, const double* releases, const float* in, float* out,
                              OutputLanes& l, const uint32_t (&offsets)[6], uint32_t size, float* ring,
                              BetweenGroups betweenGroups) {
  for (int32_t done = 0; done < frames;) {
    const CellRun r = cellRun(offsets, size, start, ring);
    const int32_t count = r.frames < frames - done ? r.frames : frames - done;
    const GroupPointers p = {in + 2 * done, out + 2 * done, releases + done, r.gain - 3,    r.tapA - 3,
                             r.tapB - 3,    r.tapD - 3,     r.after[0] - 3,  r.after[1] - 3};
    __m128 peak = l.peak;  // in a register through the run's groups
    int32_t n = 0;
    for (; n + 4 <= count; n += 4) {
      ringStageGroupAsm(p, n, l, peak);
      betweenGroups();
    }
    l.peak = peak;
    if (n < count) {
      for (; n < count; ++n) {
        ringStageFrame(r, n, releases + done + n, in + 2 * (done + n), out + 2 * (done + n), l);
      }
      betweenGroups();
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

// True when runChsStereoFloatPipeline may run the call, and pays: with
// at least a chunk and at least as many frames as the window histories it
// moves in and out.
ORV_INLINE bool pipelineMayRun(const BufferStruct* input, const BufferStruct* output, int32_t frames,
                               const ChannelLimiter& s, const FrameCells& cells) {
  return s.lookahead >= 4 && cells.passes <= kPipelineMaxPasses && frames >= kPipelineMinFrames &&
         frames >= (int32_t{1} << cells.passes) && outputMayBeWrittenLate(input, output, frames, s);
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

// What the stages of one call share, in three parts: the samples and
// ring cells (fixed for the call); the cursor, which moves chunk by chunk
// (its address never escapes, so it stays in registers); and the buffers
// that the asm blocks and the window passes reach through memory: the
// lanes of stage 3, the window passes, the levels of a chunk and the
// release states of the frames from kStageLag before the chunk being
// released to its end (frame f at f - base; two buffers, for the chunk
// being released and the next).
struct PipelineCells {
  const float* in;
  float* out;
  float* ring;
  uint32_t size;
  uint32_t offsets[6];  // gain cell, taps A, B, D, the two delay cells
};

struct PipelineCursor {
  uint32_t start;      // start cell of the first frame stage 3 has not done
  int32_t stageBegin;  // the first frame stage 3 has not done
  int32_t base;
  int32_t current;  // the buffer of the chunk being released
};

struct PipelineBuffers {
  OutputLanes l;
  WindowPasses w;
  alignas(16) double levels[kPipelineChunk];
  alignas(16) double releases[2][kStageLag + kPipelineChunk];
};

// The release of a chunk's frames, with stage 3 of the frames up to
// stageEnd run between its groups of four release steps: first the
// releases stage 3 needs before its first frame, then both stages, then
// the chunk's releases left.
template <class Step>
ORV_INLINE void releaseWithStage3(const PipelineCells& cells, PipelineCursor& k, PipelineBuffers& b, int32_t chunkStart,
                                  int32_t chunkFrames, int32_t stageEnd, __m128d& release, Step step) {
  double* buffer = b.releases[k.current];
  double* chunkReleases = buffer + (chunkStart - k.base);
  const double* levels = b.levels;
  int32_t released = 0;
  const auto releaseFour = [&]() __attribute__((always_inline)) {
    if (released + 4 <= chunkFrames) {
      if constexpr (Step::kMax) {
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
  for (; released < chunkFrames && released < k.stageBegin + kStageLag - chunkStart; ++released) {
    release = step(release, _mm_load_sd(levels + released));
    _mm_store_sd(chunkReleases + released, release);
  }
  k.start = ringStage(k.start, stageEnd - k.stageBegin, buffer + (k.stageBegin - k.base), cells.in + 2 * k.stageBegin,
                      cells.out + 2 * k.stageBegin, b.l, cells.offsets, cells.size, cells.ring, releaseFour);
  for (; released < chunkFrames; ++released) {
    release = step(release, _mm_load_sd(levels + released));
    _mm_store_sd(chunkReleases + released, release);
  }
  k.stageBegin = stageEnd;
}

// After a whole chunk with frames to follow: the next chunk's buffer starts
// with this one's last kStageLag release states (at kPipelineChunk).
ORV_INLINE void carryReleases(PipelineCursor& k, PipelineBuffers& b, int32_t lagged) {
  const double* buffer = b.releases[k.current];
  double* next = b.releases[k.current ^ 1];
  for (int32_t i = 0; i < kStageLag; i += 2) {
    _mm_store_pd(next + i, _mm_load_pd(buffer + kPipelineChunk + i));
  }
  k.current ^= 1;
  k.base = lagged;
}

// Stage 3's lanes at the start of a call.
ORV_INLINE OutputLanes outputLanes(const GainLanes& lanes, float effectiveOutputGain) {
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
  return l;
}

inline void runChsStereoFloatPipeline(const BufferStruct* input, const BufferStruct* output, int32_t frames,
                                      ChannelLimiter& state, float effectiveOutputGain, Peaks& peaks,
                                      const FrameCells& frameCells) {
  ChannelLimiter s = state;
  const uint32_t delay = static_cast<uint32_t>(s.lookahead);
  const uint32_t tapD = frameCells.tapD;
  const PipelineCells cells = {
      static_cast<const float*>(input->channel[0].data),
      static_cast<float*>(output->channel[0].data),
      s.ring,
      frameCells.size,
      {frameCells.window[frameCells.passes], frameCells.tapA, frameCells.tapB, tapD, tapD + delay, tapD + 2 * delay}};
  const __m128 threshold = _mm_set1_ps(s.threshold);
  const __m128 negThreshold = _mm_set1_ps(0.0f - s.threshold);
  GainLanes lanes = gainLanes(s);
  PipelineBuffers b;
  b.l = outputLanes(lanes, effectiveOutputGain);
  layOutPasses(b.w, frameCells.passes);
  PipelineCursor k = {static_cast<uint32_t>(s.ringPos), 0, -kStageLag, 0};
  moveHistories<false>(b.w, cells.ring, cells.size, k.start);

  // Chunk by chunk: the window levels, then the release of the chunk with
  // stage 3 of as many frames between its steps, up to kStageLag before
  // the chunk's end; a last pass with no chunk does the rest of stage 3.
  __m128d release = lanes.releaseState;
  for (int32_t chunkStart = 0;; chunkStart += kPipelineChunk) {
    const int32_t rest = frames - chunkStart;
    const int32_t chunkFrames = rest <= 0 ? 0 : rest < kPipelineChunk ? rest : kPipelineChunk;
    const int32_t lagged = chunkStart + chunkFrames - kStageLag;
    const int32_t stageEnd = chunkFrames == 0 ? frames : lagged > 0 ? lagged : 0;
    bool levelsUsual = true;
    if (chunkFrames > 0) {
      levelsUsual =
          chunkLevels(cells.in + 2 * chunkStart, chunkFrames, b.w, threshold, negThreshold, b.l.absMask, b.levels);
    }
    if (levelsUsual && releaseMaxMayRun(release, lanes.release)) {
      releaseWithStage3(cells, k, b, chunkStart, chunkFrames, stageEnd, release, MaxStep{lanes.release});
    } else {
      releaseWithStage3(cells, k, b, chunkStart, chunkFrames, stageEnd, release, SelectStep{lanes.release});
    }
    if (chunkFrames == 0) {
      break;
    }
    if (chunkStart + chunkFrames < frames) {
      carryReleases(k, b, lagged);
    }
  }
  lanes.releaseState = release;
  moveHistories<true>(b.w, cells.ring, cells.size, k.start);
  if (frames > 0) {
    finishMeter(lanes, b.l.largest);
  }
  lanes.prev = lastTwoSums(b.l.y, b.l.rise);
  s.ringPos = static_cast<int32_t>(k.start);
  storeGainLanes(s, lanes);
  state = s;
  storePeaks(peaks, b.l.peak);
}

}  // namespace orv
#endif
