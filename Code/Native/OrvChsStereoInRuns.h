// The SSE2 "in runs" path of the OrvCHSproc two-channel float loop, for
// stereo float buffers whose channels step together, in the required ring
// geometry. It works run by run (see RingRun) in chunks of frames:
//   1. the targets of the chunk, four interleaved frames at a time;
//   2. the gain computer frame by frame, with the frame's values in SSE
//      registers: the window and the release always, and
//   3. either, per frame, the smoother and the delay lines too, or, when
//      the chunk is no longer than the look-ahead, the delay lines' reads
//      first, the smoother sums of the whole chunk four frames at a time
//      afterwards, and channel 0's delay-line writes last (a chunked
//      smoother, see kChunkedSmoother);
//   4. the output stage, two frames at a time in the four lanes, each lane
//      doing the literal operations (products, clamp, magnitudes, the peak
//      rule in frame order).
// A chunk is one frame when the outputs may not be written late
// (outputMayBeWrittenLate); then every stage runs frame by frame. Every
// result equals the literal loop's.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>
#include <type_traits>

#include "OrvChannelLimiterLocals.h"
#include "OrvGainComputerSse.h"
#include "OrvMemory.h"
#include "OrvMeters.h"
#include "OrvRingRuns.h"
#include "OrvSseLanes.h"
#include "OrvStereoLayout.h"

namespace orv {

constexpr int32_t kInRunsChunk = 64;

// A run of a chunk: its cells, start cell and frames within the chunk.
struct ChunkRun {
  RingRun run;
  uint32_t start;
  int32_t first;
  int32_t count;
};

// What the stages of one call share: the sample layout (with
// kInterleaved both buffers hold interleaved stereo), the constant lanes,
// the gain-computer lanes and peaks carried from chunk to chunk, and the
// chunk's buffers.
template <bool kInterleaved>
struct InRunsCall {
  const unsigned char* in;
  unsigned char* out;
  intptr_t inSecond;  // channel 1 from channel 0, in bytes
  intptr_t outSecond;
  intptr_t inStep;  // one frame, in bytes
  intptr_t outStep;
  const FrameCells* cells;
  uint32_t offsets[6];  // gain cell, taps A, B, D, the two delay cells
  float* ring;
  uint32_t start;  // start cell of the next frame

  __m128 absMask;
  __m128 upper;
  __m128 lower;
  __m128 outputGain;
  __m128 threshold;
  __m128 negThreshold;
  // The four peaks as floats, in0, in1, out0, out1: each magnitude is a
  // float, and widening to double keeps every comparison, so keeping the
  // float and widening it at the end gives the double peak rule exactly.
  __m128 peak;
  GainLanes lanes;
  __m128 largestGain;  // with the chunked smoother (-infinity: none yet)

  int32_t runCount;
  ChunkRun runs[kInRunsChunk];
  alignas(16) float targets[kInRunsChunk];
  alignas(16) float gains[kInRunsChunk + 1];
  alignas(16) float delayed[2 * kInRunsChunk + 2];
  alignas(16) int32_t sums[kInRunsChunk];

  const unsigned char* frameIn(int32_t frame) const { return in + static_cast<intptr_t>(frame) * inStep; }
};

// 1. The targets of the chunk (they depend on the input only), four frames
// at a time where the samples are interleaved.
template <bool kInterleaved>
ORV_INLINE void targetsOfChunk(InRunsCall<kInterleaved>& c, int32_t chunkFrames) {
  int32_t t = 0;
  if (kInterleaved) {
    for (; t + 4 <= chunkFrames; t += 4) {
      _mm_store_ps(c.targets + t, interleavedTargets(reinterpret_cast<const float*>(c.frameIn(t)), c.absMask,
                                                     c.threshold, c.negThreshold));
    }
  }
  for (; t < chunkFrames; ++t) {
    const intptr_t at = static_cast<intptr_t>(t) * c.inStep;
    const __m128 m0 = _mm_and_ps(loadSample(c.in, at), c.absMask);
    const __m128 m1 = _mm_and_ps(loadSample(c.in, at + c.inSecond), c.absMask);
    _mm_store_ss(c.targets + t, targetSse(_mm_max_ss(m1, m0), c.threshold, c.negThreshold));
  }
}

// The runs of the chunk; moves the start cell past it.
template <bool kInterleaved>
ORV_INLINE void runsOfChunk(InRunsCall<kInterleaved>& c, int32_t chunkFrames) {
  int32_t count = 0;
  for (int32_t done = 0; done < chunkFrames; ++count) {
    ChunkRun& r = c.runs[count];
    r.run = ringRun(*c.cells, c.offsets, c.start, c.ring);
    r.start = c.start;
    r.first = done;
    r.count = r.run.frames < chunkFrames - done ? r.run.frames : chunkFrames - done;
    c.start = c.start >= static_cast<uint32_t>(r.count) ? c.start - static_cast<uint32_t>(r.count)
                                                        : c.start + c.cells->size - static_cast<uint32_t>(r.count);
    done += r.count;
  }
  c.runCount = count;
}

// 3a. With the chunked smoother: the delay lines' reads and channel 1's
// writes first; the gain computer of the chunk's frames does not touch
// those cells.
template <bool kInterleaved>
ORV_INLINE void delayLinesOfChunk(InRunsCall<kInterleaved>& c) {
  for (int32_t i = 0; i < c.runCount; ++i) {
    const ChunkRun& r = c.runs[i];
    const unsigned char* frameIn = c.frameIn(r.first);
    int32_t n = 0;
    if (kInterleaved) {
      // Four frames at a time: their cells are four adjacent cells, the
      // last frame's lowest. The delay is at least four frames (the chunk
      // is), so no frame of the four meets another's cell.
      for (; n + 4 <= r.count; n += 4) {
        const float* frame = reinterpret_cast<const float*>(frameIn) + 2 * n;
        const __m128 low = _mm_loadu_ps(frame);  // an unaligned vector may alias
        const __m128 high = _mm_loadu_ps(frame + 4);
        float* cells0 = reinterpret_cast<float*>(r.run.after[0]) - n - 3;
        const float* cells1 = reinterpret_cast<const float*>(r.run.after[1]) - n - 3;
        const __m128 d0 = _mm_shuffle_ps(_mm_loadu_ps(cells0), _mm_loadu_ps(cells0), _MM_SHUFFLE(0, 1, 2, 3));
        _mm_storeu_ps(cells0, _mm_shuffle_ps(high, low, _MM_SHUFFLE(1, 3, 1, 3)));
        const __m128 d1 = _mm_shuffle_ps(_mm_loadu_ps(cells1), _mm_loadu_ps(cells1), _MM_SHUFFLE(0, 1, 2, 3));
        _mm_storeu_ps(c.delayed + 2 * (r.first + n), _mm_unpacklo_ps(d0, d1));
        _mm_storeu_ps(c.delayed + 2 * (r.first + n) + 4, _mm_unpackhi_ps(d0, d1));
      }
    }
    for (; n < r.count; ++n) {
      const intptr_t back = -4 * static_cast<intptr_t>(n);
      const __m128 d0 = loadSample(r.run.after[0], back);
      storeSample(r.run.after[0], back, loadSample(frameIn, static_cast<intptr_t>(n) * c.inStep + c.inSecond));
      const __m128 d1 = loadSample(r.run.after[1], back);
      storePair(c.delayed, 8 * static_cast<intptr_t>(r.first + n), _mm_unpacklo_ps(d0, d1));
    }
  }
}

// The window passes of frame n of a run, in three forms: unrolled over
// cells that do not wrap, unrolled over the cells of a wrapped window, and
// any pass count, chained from the frame's start cell.
template <int kPasses>
struct DirectWindow {
  float* window;
  ORV_INLINE __m128 operator()(int32_t n, __m128 v) const { return windowDirectSse<kPasses>(window - n, v); }
};

template <int kPasses>
struct WrappedWindowPasses {
  WrappedWindow cells;
  ORV_INLINE __m128 operator()(int32_t n, __m128 v) const { return windowWrappedSse<kPasses>(cells, n, v); }
};

struct ChainedWindow {
  ChannelLimiter* s;
  const FrameCells* cells;
  const RingRun* run;
  uint32_t start;
  ORV_INLINE __m128 operator()(int32_t n, __m128 v) const {
    return windowInRunSse(*s, *cells, *run, n, start - static_cast<uint32_t>(n), v);
  }
};

// 2. (and 3b.) The gain computer of one run's frames. With the chunked
// smoother it stops at the fixed point, stored in `gainCell` (the run's
// gain cell; a run whose window does not wrap passes it as the window's
// last cell, so that both are one pointer). Otherwise each frame also runs
// the smoother and its delay lines.
template <bool kChunkedSmoother, bool kInterleaved, class Window>
ORV_INLINE void gainComputerOfRun(InRunsCall<kInterleaved>& c, const ChunkRun& r, const Window& window,
                                  void* gainCell) {
  const RingRun& run = r.run;
  const unsigned char* frameIn = c.frameIn(r.first);
  const float* runTargets = c.targets + r.first;
  float* runGains = c.gains + r.first;
  for (int32_t n = 0; n < r.count; ++n) {
    const __m128 level = window(n, _mm_load_ss(runTargets + n));
    if constexpr (kChunkedSmoother) {
      storeLane(static_cast<int32_t*>(gainCell) - n, _mm_castsi128_ps(fixedGainSse(c.lanes, level)));
    } else {
      _mm_store_ss(runGains + n, gainInRunSse(c.lanes, run, n, level));
      const intptr_t back = -4 * static_cast<intptr_t>(n);
      // Lanes 0 and 1: the frame's samples of channels 0 and 1.
      const __m128 x = kInterleaved
                           ? loadPair(frameIn, 8 * static_cast<intptr_t>(n))
                           : _mm_unpacklo_ps(loadSample(frameIn, static_cast<intptr_t>(n) * c.inStep),
                                             loadSample(frameIn, static_cast<intptr_t>(n) * c.inStep + c.inSecond));
      storeSample(run.tapD, back, x);
      const __m128 d0 = loadSample(run.after[0], back);
      storeSample(run.after[0], back, _mm_shuffle_ps(x, x, 1));
      const __m128 d1 = loadSample(run.after[1], back);
      storePair(c.delayed, 8 * static_cast<intptr_t>(r.first + n), _mm_unpacklo_ps(d0, d1));
    }
  }
}

// The gain computer of every run of the chunk, each with the window form
// its cells allow. kPasses as for windowInRunSse.
template <int kPasses, bool kChunkedSmoother, bool kInterleaved>
ORV_INLINE void gainComputerOfChunk(InRunsCall<kInterleaved>& c, ChannelLimiter& s) {
  for (int32_t i = 0; i < c.runCount; ++i) {
    const ChunkRun& r = c.runs[i];
    const RingRun& run = r.run;
    if (kPasses >= 0 && run.window != nullptr) {
      gainComputerOfRun<kChunkedSmoother>(c, r, DirectWindow<kPasses>{run.window},
                                          run.window + (kPasses >= 0 ? (1 << kPasses) - 1 : 0));
    } else if (kPasses > 0 && c.cells->windowInRing) {
      gainComputerOfRun<kChunkedSmoother>(c, r, WrappedWindowPasses<kPasses>{wrappedWindow(*c.cells, r.start, c.ring)},
                                          run.gainCell);
    } else {
      gainComputerOfRun<kChunkedSmoother>(c, r, ChainedWindow{&s, c.cells, &run, r.start}, run.gainCell);
    }
  }
}

// 3c. With the chunked smoother: the smoother sums of the chunk. No frame
// of the chunk writes a tap cell of another before channel 0's writes
// below, so the taps read now are the ones each frame would have read.
template <bool kInterleaved>
ORV_INLINE void smootherOfChunk(InRunsCall<kInterleaved>& c, int32_t chunkFrames) {
  for (int32_t i = 0; i < c.runCount; ++i) {
    tapSumsOfRun(c.runs[i].run, c.runs[i].count, c.lanes.shift, c.sums + c.runs[i].first);
  }
  gainsOfTapSums(c.lanes, c.sums, chunkFrames, c.gains, c.largestGain);
}

// 3d. With the chunked smoother: channel 0's delay-line writes last (its
// cell is the last smoother tap, read above).
template <bool kInterleaved>
ORV_INLINE void channel0WritesOfChunk(InRunsCall<kInterleaved>& c) {
  for (int32_t i = 0; i < c.runCount; ++i) {
    const ChunkRun& r = c.runs[i];
    const unsigned char* frameIn = c.frameIn(r.first);
    int32_t n = 0;
    if (kInterleaved) {
      for (; n + 4 <= r.count; n += 4) {
        const float* frame = reinterpret_cast<const float*>(frameIn) + 2 * n;
        const __m128 low = _mm_loadu_ps(frame);  // an unaligned vector may alias
        const __m128 high = _mm_loadu_ps(frame + 4);
        _mm_storeu_ps(reinterpret_cast<float*>(r.run.tapD) - n - 3, _mm_shuffle_ps(high, low, _MM_SHUFFLE(0, 2, 0, 2)));
      }
    }
    for (; n < r.count; ++n) {
      storeSample(r.run.tapD, -4 * static_cast<intptr_t>(n), loadSample(frameIn, static_cast<intptr_t>(n) * c.inStep));
    }
  }
}

// 4. The output stage, two frames at a time (a lone last frame with the
// upper lanes unused).
template <bool kInterleaved>
ORV_INLINE void outputsOfChunk(InRunsCall<kInterleaved>& c, int32_t chunkFrames) {
  for (int32_t i = 0; i < chunkFrames; i += 2) {
    const bool pair = i + 1 < chunkFrames;
    const __m128 g = pair ? loadPair(c.gains, 4 * i) : _mm_load_ss(c.gains + i);
    const __m128 G = _mm_mul_ps(g, c.outputGain);
    const __m128 d = pair ? _mm_loadu_ps(c.delayed + 2 * i) : loadPair(c.delayed, 8 * i);
    const __m128 o = _mm_mul_ps(_mm_unpacklo_ps(G, G), d);
    const __m128 written = _mm_max_ps(c.lower, _mm_min_ps(c.upper, o));
    unsigned char* frameOut = c.out + static_cast<intptr_t>(i) * c.outStep;
    if (kInterleaved && pair) {
      _mm_storeu_ps(reinterpret_cast<float*>(frameOut), written);  // an unaligned vector may alias
    } else {
      storeSample(frameOut, 0, written);
      storeSample(frameOut, c.outSecond, _mm_shuffle_ps(written, written, 1));
      if (pair) {
        storeSample(frameOut, c.outStep, _mm_movehl_ps(written, written));
        storeSample(frameOut, c.outStep + c.outSecond, _mm_shuffle_ps(written, written, 3));
      }
    }
    const __m128 magD = _mm_and_ps(d, c.absMask);
    const __m128 magW = _mm_and_ps(written, c.absMask);
    c.peak = _mm_max_ps(c.peak, _mm_movelh_ps(magD, magW));
    if (pair) {
      c.peak = _mm_max_ps(c.peak, _mm_movehl_ps(magW, magD));
    }
  }
}

// Every chunk of the call, the stages in order.
template <int kPasses, bool kChunkedSmoother, bool kInterleaved>
ORV_INLINE void chunksOfCall(InRunsCall<kInterleaved>& c, ChannelLimiter& s, int32_t frames, int32_t chunk) {
  for (int32_t left = frames; left > 0;) {
    const int32_t chunkFrames = left < chunk ? left : chunk;
    targetsOfChunk(c, chunkFrames);
    runsOfChunk(c, chunkFrames);
    if constexpr (kChunkedSmoother) {
      delayLinesOfChunk(c);
    }
    gainComputerOfChunk<kPasses, kChunkedSmoother>(c, s);
    if constexpr (kChunkedSmoother) {
      smootherOfChunk(c, chunkFrames);
      channel0WritesOfChunk(c);
    }
    outputsOfChunk(c, chunkFrames);
    c.in += static_cast<intptr_t>(chunkFrames) * c.inStep;
    c.out += static_cast<intptr_t>(chunkFrames) * c.outStep;
    left -= chunkFrames;
  }
}

// The two-channel float loop of runChsLoop for the required ring geometry,
// run by run, in chunks (see the top of this file).
template <int kPasses, bool kInterleaved>
void runChsStereoFloatInRuns(const BufferStruct* input, const BufferStruct* output, int32_t frames,
                             ChannelLimiter& state, float effectiveOutputGain, Peaks& peaks, const FrameCells& cells) {
  ChannelLimiter s = state;
  InRunsCall<kInterleaved> c;
  c.in = static_cast<const unsigned char*>(input->channel[0].data);
  c.out = static_cast<unsigned char*>(output->channel[0].data);
  c.inSecond = kInterleaved ? 4 : channelDistance(input);
  c.outSecond = kInterleaved ? 4 : channelDistance(output);
  c.inStep = kInterleaved ? 8 : static_cast<intptr_t>(input->channel[0].stride) * 4;
  c.outStep = kInterleaved ? 8 : static_cast<intptr_t>(output->channel[0].stride) * 4;
  c.cells = &cells;
  const uint32_t delay = static_cast<uint32_t>(s.lookahead);
  const uint32_t tapD = cells.tapD;
  const uint32_t offsets[6] = {
      cells.window[cells.passes], cells.tapA, cells.tapB, tapD, tapD + delay, tapD + 2 * delay};
  for (int i = 0; i < 6; ++i) {
    c.offsets[i] = offsets[i];
  }
  c.ring = s.ring;
  c.start = static_cast<uint32_t>(s.ringPos);
  c.absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  c.upper = _mm_set1_ps(0.999969482421875f);
  c.lower = _mm_set1_ps(-1.0f);
  c.outputGain = _mm_set1_ps(effectiveOutputGain);
  c.threshold = _mm_set1_ps(s.threshold);
  c.negThreshold = _mm_set1_ps(0.0f - s.threshold);
  c.peak = _mm_setzero_ps();
  c.lanes = gainLanes(s);
  c.largestGain = _mm_set1_ps(-INFINITY);

  const int32_t chunk = outputMayBeWrittenLate(input, output, frames, s) ? kInRunsChunk : 1;
  // The delay lines' cells lie beyond every cell of the gain computer, at
  // `lookahead` and twice that further on: with a chunk no longer than the
  // delay, no frame of the chunk meets another frame's delay cells in its
  // gain computer, so the delay lines and the smoother may run after it.
  if (chunk <= s.lookahead) {
    chunksOfCall<kPasses, true>(c, s, frames, chunk);
    if (frames > 0) {
      finishMeter(c.lanes, c.largestGain);
    }
  } else {
    chunksOfCall<kPasses, false>(c, s, frames, chunk);
  }
  s.ringPos = static_cast<int32_t>(c.start);
  storeGainLanes(s, c.lanes);
  state = s;
  storePeaks(peaks, c.peak);
}

// runChsStereoFloatInRuns with the window unrolled for the usual look-aheads.
template <bool kInterleaved>
ORV_INLINE void runChsStereoFloatInRunsLayout(const BufferStruct* input, const BufferStruct* output, int32_t frames,
                                              ChannelLimiter& s, float gain, Peaks& peaks, const FrameCells& cells) {
  switch (cells.passes) {
    case 0:
      return runChsStereoFloatInRuns<0, kInterleaved>(input, output, frames, s, gain, peaks, cells);
    case 1:
      return runChsStereoFloatInRuns<1, kInterleaved>(input, output, frames, s, gain, peaks, cells);
    case 2:
      return runChsStereoFloatInRuns<2, kInterleaved>(input, output, frames, s, gain, peaks, cells);
    case 3:
      return runChsStereoFloatInRuns<3, kInterleaved>(input, output, frames, s, gain, peaks, cells);
    case 4:
      return runChsStereoFloatInRuns<4, kInterleaved>(input, output, frames, s, gain, peaks, cells);
    case 5:
      return runChsStereoFloatInRuns<5, kInterleaved>(input, output, frames, s, gain, peaks, cells);
    case 6:
      return runChsStereoFloatInRuns<6, kInterleaved>(input, output, frames, s, gain, peaks, cells);
    case 7:
      return runChsStereoFloatInRuns<7, kInterleaved>(input, output, frames, s, gain, peaks, cells);
    case 8:
      return runChsStereoFloatInRuns<8, kInterleaved>(input, output, frames, s, gain, peaks, cells);
    default:
      return runChsStereoFloatInRuns<-1, kInterleaved>(input, output, frames, s, gain, peaks, cells);
  }
}

}  // namespace orv
#endif
