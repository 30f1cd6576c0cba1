// The gain computer of a chunk of frames in the required ring geometry,
// shared by the SSE2 paths of every entry point other than two-channel
// float OrvCHSproc: detector peaks in, the smoothed negated gains of the
// chunk out, every result equal to computeGain's frame by frame.
//
// A path drives it chunk by chunk (runFastChunks) with an object that does
// its own detector and output stage (the "stage" below):
//   peaks(count, peaks)   detector peaks of the chunk's frames
//   delayReads(runs, n)   the delay lines' reads and every write to a delay
//                         cell other than the tap D cell, frame by frame
//   firstWrites(runs, n)  the writes of channel 0 to the tap D cells
//   output(count, gains)  the output stage of the chunk
//   next(count)           steps its buffers past the chunk
// The ring accesses then run in this order within a chunk: the delay cells
// of all its frames, the window passes and gain cells, the smoother taps,
// channel 0's tap D cells. A chunk is no longer than the look-ahead, so no
// frame of the chunk meets another frame's delay cells in its gain computer
// or tap D cell (a later frame's cells lie at offsets one higher per frame
// in an earlier frame's terms, and the delay cells lie a look-ahead or more
// beyond the tap D cell; with one delay line the ring's wrap brings a later
// frame's window cells to an earlier frame's delay cell, which the earlier
// frame reads first either way). The window and gain cells come before the
// taps, as a later frame's gain cell lies below an earlier frame's taps.
#pragma once

#include "OrvFastPathSwitch.h"

#if ORV_FAST_KERNEL
#include <emmintrin.h>

#include <cmath>
#include <cstdint>

#include "OrvChannelLimiterState.h"
#include "OrvGainComputer.h"
#include "OrvMemory.h"

namespace orv {

constexpr int32_t kFastChunk = 64;

// A run of a chunk (see RingRun): its cells, start cell and frames.
struct FastRun {
  RingRun run;
  uint32_t start;
  int32_t first;
  int32_t count;
};

// The cell offsets of a frame after the window: the gain cell, the taps
// and the delay cells of `delayLines` lines (the last repeated for one).
ORV_INLINE void frameOffsets(const FrameCells& cells, uint32_t delay, int32_t delayLines, uint32_t (&offsets)[6]) {
  offsets[0] = cells.window[cells.passes];
  offsets[1] = cells.tapA;
  offsets[2] = cells.tapB;
  offsets[3] = cells.tapD;
  offsets[4] = cells.tapD + delay;
  offsets[5] = delayLines == 2 ? cells.tapD + 2 * delay : offsets[4];
}

// Splits `count` frames from `start` on into runs; returns how many, and
// moves `start` past them (one cell down per frame).
ORV_INLINE int32_t fastRuns(const FrameCells& cells, const uint32_t (&offsets)[6], uint32_t& start, float* ring,
                            int32_t count, FastRun* runs) {
  int32_t runCount = 0;
  for (int32_t done = 0; done < count; ++runCount) {
    FastRun& r = runs[runCount];
    r.run = ringRun(cells, offsets, start, ring);
    r.start = start;
    r.first = done;
    r.count = r.run.frames < count - done ? r.run.frames : count - done;
    start = start >= static_cast<uint32_t>(r.count) ? start - static_cast<uint32_t>(r.count)
                                                    : start + cells.size - static_cast<uint32_t>(r.count);
    done += r.count;
  }
  return runCount;
}

// targetGain of every peak, four at a time, in place.
ORV_INLINE void targetsOfPeaks(float* values, int32_t count, float threshold) {
  const __m128 t = _mm_set1_ps(threshold);
  const __m128 negT = _mm_set1_ps(0.0f - threshold);
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    _mm_store_ps(values + i, targetsSse(_mm_load_ps(values + i), t, negT));
  }
  for (; i < count; ++i) {
    _mm_store_ss(values + i, targetSse(_mm_load_ss(values + i), t, negT));
  }
}

// The window passes, release and fixed point of one run, frame by frame;
// the fixed-point gains go to the gain cells.
template <int kPasses, class Fields>
ORV_INLINE void fixedGainsOfRun(Fields& s, const FrameCells& cells, GainLanes& lanes, const FastRun& r,
                                const float* targets) {
  const RingRun& run = r.run;
  const float* runTargets = targets + r.first;
  if (kPasses >= 0 && run.window != nullptr) {
    float* window = run.window;
    int32_t* gainCell = reinterpret_cast<int32_t*>(window + (kPasses >= 0 ? (1 << kPasses) - 1 : 0));
    for (int32_t n = 0; n < r.count; ++n) {
      const __m128 level = windowDirectSse<kPasses>(window - n, _mm_load_ss(runTargets + n));
      storeLane(gainCell - n, _mm_castsi128_ps(fixedGainSse(lanes, level)));
    }
  } else if (kPasses > 0 && cells.windowInRing) {
    const WrappedWindow wrapped = wrappedWindow(cells, r.start, s.ring);
    for (int32_t n = 0; n < r.count; ++n) {
      const __m128 level = windowWrappedSse<kPasses>(wrapped, n, _mm_load_ss(runTargets + n));
      storeLane(run.gainCell - n, _mm_castsi128_ps(fixedGainSse(lanes, level)));
    }
  } else {
    for (int32_t n = 0; n < r.count; ++n) {
      const __m128 level =
          windowInRunSse(s, cells, run, n, r.start - static_cast<uint32_t>(n), _mm_load_ss(runTargets + n));
      storeLane(run.gainCell - n, _mm_castsi128_ps(fixedGainSse(lanes, level)));
    }
  }
}

// The chunk loop of a fast path: `s` holds the gain-computer fields (its
// threshold at the peaks' scale), `chunk` frames at most per chunk, no
// more than the look-ahead. Returns with s's release state, sums, meter
// and cursor updated.
template <int kPasses, class Fields, class Stage>
ORV_INLINE void runFastChunks(Fields& s, Stage& stage, int32_t frames, const FrameCells& cells, int32_t delayLines,
                              int32_t chunk) {
  uint32_t offsets[6];
  frameOffsets(cells, static_cast<uint32_t>(s.lookahead), delayLines, offsets);
  GainLanes lanes = gainLanes(s);
  alignas(16) float values[kFastChunk];  // peaks, then targets
  alignas(16) float gains[kFastChunk];
  alignas(16) int32_t sums[kFastChunk];
  FastRun runs[kFastChunk];
  __m128 largest = _mm_set1_ps(-INFINITY);
  uint32_t start = static_cast<uint32_t>(s.ringPos);
  for (int32_t left = frames; left > 0;) {
    const int32_t count = left < chunk ? left : chunk;
    stage.peaks(count, values);
    targetsOfPeaks(values, count, s.threshold);
    const int32_t runCount = fastRuns(cells, offsets, start, s.ring, count, runs);
    stage.delayReads(runs, runCount);
    for (int32_t i = 0; i < runCount; ++i) {
      fixedGainsOfRun<kPasses>(s, cells, lanes, runs[i], values);
    }
    for (int32_t i = 0; i < runCount; ++i) {
      tapSumsOfRun(runs[i].run, runs[i].count, lanes.shift, sums + runs[i].first);
    }
    gainsOfTapSums(lanes, sums, count, gains, largest);
    stage.firstWrites(runs, runCount);
    stage.output(count, gains);
    stage.next(count);
    left -= count;
  }
  if (frames > 0) {
    finishMeter(lanes, largest);
  }
  s.ringPos = static_cast<int32_t>(start);
  storeGainLanes(s, lanes);
}

// runFastChunks with the window unrolled for the pass counts up to 8.
template <class Fields, class Stage>
ORV_INLINE void runFastKernel(Fields& s, Stage& stage, int32_t frames, const FrameCells& cells, int32_t delayLines,
                              int32_t chunk) {
  switch (cells.passes) {
    case 0:
      return runFastChunks<0>(s, stage, frames, cells, delayLines, chunk);
    case 1:
      return runFastChunks<1>(s, stage, frames, cells, delayLines, chunk);
    case 2:
      return runFastChunks<2>(s, stage, frames, cells, delayLines, chunk);
    case 3:
      return runFastChunks<3>(s, stage, frames, cells, delayLines, chunk);
    case 4:
      return runFastChunks<4>(s, stage, frames, cells, delayLines, chunk);
    case 5:
      return runFastChunks<5>(s, stage, frames, cells, delayLines, chunk);
    case 6:
      return runFastChunks<6>(s, stage, frames, cells, delayLines, chunk);
    case 7:
      return runFastChunks<7>(s, stage, frames, cells, delayLines, chunk);
    case 8:
      return runFastChunks<8>(s, stage, frames, cells, delayLines, chunk);
    default:
      return runFastChunks<-1>(s, stage, frames, cells, delayLines, chunk);
  }
}

// The chunk length for a look-ahead: at most kFastChunk and no more than
// the look-ahead; 0 when no chunk fits (the look-ahead is below 4).
ORV_INLINE int32_t fastChunkFor(int32_t lookahead) {
  if (lookahead < 4) {
    return 0;
  }
  return lookahead < kFastChunk ? lookahead : kFastChunk;
}

}  // namespace orv
#endif
