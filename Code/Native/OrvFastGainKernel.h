// The gain computer of whole calls in the required ring geometry, shared
// by the SSE2 paths of every entry point other than two-channel float
// OrvCHSproc (which has its own): detector peaks in, the smoothed negated
// gains out, every result equal to computeGain's frame by frame.
//
// It runs the call in chunks, as the stereo pipeline does:
//   1. the detector peaks of a chunk (the path's stage), their targets and
//      the window passes over the whole chunk on the window histories
//      (windowLevels; the window touches no ring cell inside the call);
//   2. the release of the chunk, frame by frame: the one chain that runs
//      from frame to frame;
//   3. the ring cells, run by run, in groups of four frames (a run's
//      leftover frames one by one): the stage's delay cells, the gain
//      cells (the fixed point of the release states), the smoother taps,
//      the stage's tap D cells, then the stage's output of the group.
// Stage 3 of a chunk runs in the release loop of the next chunk, a group
// after every four release steps, so its work fills the time the chain
// leaves free. Within a group the order of the cells is the pipeline's
// (see OrvChsStereoPipeline.h), which holds with one delay line as with
// two: with one, the ring's wrap brings a later frame's cells at offsets
// 0 to 2 to an earlier frame's delay cell, and those are window cells.
//
// A stage provides:
//   peaks(first, count, peaks)          detector peaks of frames first ..
//   delays<kLanes>(run, n, frame)       the group's delay cells (reads, and
//                                       writes other than the tap D cell)
//   finish<kLanes>(run, n, frame, slot, group, gains)
//                                       tap D cells and output stage
//   endChunk(base, count)               after stage 3 of a chunk
// where `frame` counts from the call's first frame; `slot` is where the
// stage may keep the frame's values for endChunk: `base` (0 or kFastChunk,
// alternating from chunk to chunk) plus the frame's place in the chunk.
#pragma once

#include "OrvFastPathConfig.h"

#if ORV_PIPELINE_PATH
#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "OrvChsStereoPipeline.h"
#include "OrvFastSampleMoves.h"
#include "OrvGainComputerSse.h"
#include "OrvMemory.h"
#include "OrvPipelineWindow.h"
#include "OrvRingRuns.h"
#include "OrvSseLanes.h"

namespace orv {

constexpr int32_t kFastChunk = kPipelineChunk;

// A run of a chunk (see RingRun): its cells and frames within the chunk.
struct FastRun {
  RingRun run;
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
// moves `start` past them (one cell down per frame). A run ends where a
// cell of stage 3 wraps: the cell of offsets[i] lies at at[i] in the ring
// and moves one cell down per frame, so a run takes the lowest at[i] plus
// one frames. The window cells play no part in stage 3 (the window works
// on its histories), so their wraps do not end a run.
ORV_INLINE int32_t fastRuns(const FrameCells& cells, const uint32_t (&offsets)[6], uint32_t& start, float* ring,
                            int32_t count, FastRun* runs) {
  const uint32_t size = cells.size;
  uint32_t at[6];
  for (int i = 0; i < 6; ++i) {
    at[i] = advance(start, offsets[i], size);
  }
  int32_t runCount = 0;
  for (int32_t done = 0; done < count; ++runCount) {
    uint32_t lowest = at[0];
    for (int i = 1; i < 6; ++i) {
      lowest = at[i] < lowest ? at[i] : lowest;
    }
    const uint32_t left = static_cast<uint32_t>(count - done);
    const uint32_t frames = lowest < left ? lowest + 1u : left;
    FastRun& r = runs[runCount];
    r.run = {static_cast<int32_t>(frames),
             nullptr,
             reinterpret_cast<int32_t*>(ring + at[0]),
             reinterpret_cast<int32_t*>(ring + at[1]),
             reinterpret_cast<int32_t*>(ring + at[2]),
             reinterpret_cast<int32_t*>(ring + at[3]),
             {reinterpret_cast<uint32_t*>(ring + at[4]), reinterpret_cast<uint32_t*>(ring + at[5])}};
    r.first = done;
    r.count = static_cast<int32_t>(frames);
    for (int i = 0; i < 6; ++i) {
      at[i] = at[i] >= frames ? at[i] - frames : at[i] + size - frames;
    }
    start = start >= frames ? start - frames : start + size - frames;
    done += static_cast<int32_t>(frames);
  }
  return runCount;
}

// targetGain of every peak, four at a time, in place.
ORV_INLINE void targetsOfPeaks(float* values, int32_t count, float threshold) {
  const __m128 t = _mm_set1_ps(threshold);
  const __m128 negT = _mm_set1_ps(0.0f - threshold);
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    _mm_storeu_ps(values + i, targetsSse(_mm_loadu_ps(values + i), t, negT));
  }
  for (; i < count; ++i) {
    _mm_store_ss(values + i, targetSse(_mm_load_ss(values + i), t, negT));
  }
}

// The targets of a chunk of whole vectors of peaks (in pass 0's block
// after its history) with window passes 0 .. kPasses - 1 on them, into
// pass kPasses's block, and the histories of those passes, as
// targetsAndFirstPasses does for interleaved stereo: lane i of a vector is
// frame n + i; pass 0 pairs it with frame n + i - 1 and pass 1 with
// n + i - 2 (the frames before n from the previous vectors), pass 2 with
// the previous vector. Saves the passes' loads and stores of whole blocks.
template <int kPasses>
ORV_INLINE void targetsOfPeaksAndFirstPasses(WindowPasses& w, int32_t frames, float threshold) {
  static_assert(kPasses >= 2 && kPasses <= 3);
  const __m128 t = _mm_set1_ps(threshold);
  const __m128 negT = _mm_set1_ps(0.0f - threshold);
  float* history0 = w.cells + w.begin[0];
  float* history1 = w.cells + w.begin[1];
  float* history2 = w.cells + w.begin[2];
  const float* peaks = history0 + 1;
  float* next = w.cells + w.begin[kPasses] + (1 << kPasses);
  __m128 previous0 = _mm_load1_ps(history0);  // lane 3: v_0(n - 1)
  double history1Pair;                        // two float cells, moved as one double through memcpy
  std::memcpy(&history1Pair, history1, sizeof history1Pair);
  __m128 previous1 = _mm_castpd_ps(_mm_set1_pd(history1Pair));                // lanes 2, 3
  __m128 previous2 = kPasses > 2 ? _mm_load_ps(history2) : _mm_setzero_ps();  // frames n - 4 ..
  for (int32_t n = 0; n < frames; n += 4) {
    const __m128 v0 = targetsSse(_mm_loadu_ps(peaks + n), t, negT);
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

// The window levels of a chunk whose peaks are in pass 0's block: the
// targets fused with up to three passes (never the last) when the chunk is
// whole vectors, else the targets alone; the rest in windowLevels, whose
// answer it returns.
ORV_INLINE bool levelsOfPeaks(WindowPasses& w, int32_t frames, float threshold, double* levels) {
  const int32_t fused = frames % 4 != 0 ? 0 : w.passes - 1 < 3 ? w.passes - 1 : 3;
  switch (fused) {
    case 2:
      targetsOfPeaksAndFirstPasses<2>(w, frames, threshold);
      break;
    case 3:
      targetsOfPeaksAndFirstPasses<3>(w, frames, threshold);
      break;
    default:
      targetsOfPeaks(w.cells + w.begin[0] + 1, frames, threshold);
      return windowLevels(w, 0, frames, levels);
  }
  return windowLevels(w, fused, frames, levels);
}

// kLanes (4 or 1) cells of consecutive frames from `cell` (the first
// frame's) down, lane i frame i; other lanes 0.
template <int kLanes>
ORV_INLINE __m128 loadCells(const void* cell) {
  if constexpr (kLanes == 4) {
    return loadFourCells(cell);
  } else {
    return loadLane(cell);
  }
}

template <int kLanes>
ORV_INLINE void storeCells(void* cell, __m128 v) {
  if constexpr (kLanes == 4) {
    storeFourCells(cell, v);
  } else {
    storeLane(cell, v);
  }
}

// The fixed point K of kLanes release states, as fixedFromRelease.
template <int kLanes>
ORV_INLINE __m128i fixedOfReleases(const double* releases) {
  if constexpr (kLanes == 4) {
    const __m128 j = _mm_movelh_ps(_mm_cvtpd_ps(_mm_loadu_pd(releases)), _mm_cvtpd_ps(_mm_loadu_pd(releases + 2)));
    return _mm_cvttps_epi32(_mm_mul_ps(j, _mm_set1_ps(kToFixed)));
  } else {
    return fixedFromRelease(_mm_load_sd(releases));
  }
}

// What stage 3 carries from group to group: the smoother's last sum and
// rise in every lane (see gainsOfTapSums) and the largest gain.
struct SmootherLanes {
  __m128i y;
  __m128i rise;
  __m128i shift;
  __m128 largest;
};

// Stage 3 of kLanes frames of a run from frame n of the run on.
template <int kLanes, class Stage>
ORV_INLINE void stageGroup(Stage& stage, const FastRun& r, int32_t n, int32_t chunkFirst, const double* releases,
                           int32_t keptBase, SmootherLanes& l) {
  const int32_t slot = r.first + n;
  const auto group = stage.template delays<kLanes>(r.run, n, chunkFirst + slot);
  const __m128i k = fixedOfReleases<kLanes>(releases + slot);
  storeCells<kLanes>(r.run.gainCell - n, _mm_castsi128_ps(k));
  const __m128i a = _mm_castps_si128(loadCells<kLanes>(r.run.tapA - n));
  const __m128i b = _mm_castps_si128(loadCells<kLanes>(r.run.tapB - n));
  const __m128i d = _mm_castps_si128(loadCells<kLanes>(r.run.tapD - n));
  const __m128i rises = _mm_add_epi32(prefixSums(tapSumSse(k, a, b, d, l.shift)), l.rise);
  const __m128i ys = _mm_add_epi32(prefixSums(rises), l.y);
  l.rise = _mm_shuffle_epi32(rises, _MM_SHUFFLE(kLanes - 1, kLanes - 1, kLanes - 1, kLanes - 1));
  l.y = _mm_shuffle_epi32(ys, _MM_SHUFFLE(kLanes - 1, kLanes - 1, kLanes - 1, kLanes - 1));
  const __m128 gains = gainFromSums(ys);
  l.largest = kLanes == 4 ? _mm_max_ps(l.largest, gains) : _mm_max_ss(l.largest, gains);
  stage.template finish<kLanes>(r.run, n, chunkFirst + slot, keptBase + slot, group, gains);
}

// Stage 3 of one chunk, a group at a time.
template <class Stage>
struct StageCursor {
  Stage& stage;
  SmootherLanes& lanes;
  const FastRun* runs = nullptr;
  int32_t runCount = 0;
  int32_t chunkFirst = 0;
  const double* releases = nullptr;
  int32_t keptBase = 0;  // where the stage keeps the chunk's values for endChunk
  int32_t run = 0;
  int32_t n = 0;

  // The next four frames of the current run, or its last ones one by one.
  ORV_INLINE void step() {
    if (run >= runCount) {
      return;
    }
    const FastRun& r = runs[run];
    if (n + 4 <= r.count) {
      stageGroup<4>(stage, r, n, chunkFirst, releases, keptBase, lanes);
      n += 4;
    } else {
      for (; n < r.count; ++n) {
        stageGroup<1>(stage, r, n, chunkFirst, releases, keptBase, lanes);
      }
    }
    if (n == r.count) {
      ++run;
      n = 0;
    }
  }

  // step() when the next group ends at slot `limit` or before.
  ORV_INLINE void stepUpTo(int32_t limit) {
    if (run >= runCount) {
      return;
    }
    const FastRun& r = runs[run];
    const int32_t end = n + 4 <= r.count ? r.first + n + 4 : r.first + r.count;
    if (end <= limit) {
      step();
    }
  }

  ORV_INLINE bool done() const { return run >= runCount; }

  ORV_INLINE void finishAll() {
    while (run < runCount) {
      step();
    }
  }
};

// The release steps of a chunk into `releases`, with a group of stage 3
// after every four steps: the rest of the previous chunk's, then the
// chunk's own, kStageLag frames behind the release (the rest of it runs
// with the next chunk's release, or after the last).
template <class Step, class Stage>
ORV_INLINE void releaseChunk(Step step, __m128d& release, const double* levels, int32_t count, double* releases,
                             StageCursor<Stage>& previousCursor, StageCursor<Stage>& currentCursor) {
  // Local copies of the cursors, whose places no cell or sample store can
  // alias, so the compiler need not reload them after every group; their
  // positions go back at the end.
  StageCursor<Stage> previous = previousCursor;
  StageCursor<Stage> current = currentCursor;
  __m128d h = release;
  int32_t n = 0;
  for (; n + 4 <= count; n += 4) {
    h = step(h, _mm_load_sd(levels + n));
    _mm_store_sd(releases + n, h);
    h = step(h, _mm_load_sd(levels + n + 1));
    _mm_store_sd(releases + n + 1, h);
    h = step(h, _mm_load_sd(levels + n + 2));
    _mm_store_sd(releases + n + 2, h);
    h = step(h, _mm_load_sd(levels + n + 3));
    _mm_store_sd(releases + n + 3, h);
    if (!previous.done()) {
      previous.step();
    } else {
      current.stepUpTo(n + 4 - kStageLag);
    }
  }
  for (; n < count; ++n) {
    h = step(h, _mm_load_sd(levels + n));
    _mm_store_sd(releases + n, h);
  }
  release = h;
  previous.finishAll();
  previousCursor.run = previous.run;
  previousCursor.n = previous.n;
  currentCursor.run = current.run;
  currentCursor.n = current.n;
}

// True when runFastKernel serves a call of `frames` frames with these
// cells: look-ahead 4 to 1024 and at least a window's histories of frames.
ORV_INLINE bool fastKernelServes(const FrameCells& cells, int32_t lookahead, int32_t frames) {
  return lookahead >= 4 && cells.passes <= kPipelineMaxPasses && cells.windowInRing && frames >= kPipelineMinFrames &&
         frames >= (int32_t{1} << cells.passes);
}

// The whole call: `s` holds the gain-computer fields (its threshold at the
// peaks' scale); returns with s's release state, sums, meter and cursor.
template <class Fields, class Stage>
ORV_INLINE void runFastKernel(Fields& s, Stage& stage, int32_t frames, const FrameCells& cells, int32_t delayLines) {
  uint32_t offsets[6];
  frameOffsets(cells, static_cast<uint32_t>(s.lookahead), delayLines, offsets);
  GainLanes lanes = gainLanes(s);
  SmootherLanes smoother = {lastSum(lanes.prev), lastRise(lanes.prev), lanes.shift, _mm_set1_ps(-INFINITY)};
  WindowPasses w;
  layOutPasses(w, cells.passes);
  uint32_t start = static_cast<uint32_t>(s.ringPos);
  moveHistories<false>(w, s.ring, cells.size, start);
  float* targets = w.cells + w.begin[0] + 1;
  alignas(16) double levels[kFastChunk];
  alignas(16) double releases[2][kFastChunk];
  FastRun runs[2][kFastChunk];
  StageCursor<Stage> cursors[2] = {{stage, smoother}, {stage, smoother}};
  __m128d release = lanes.releaseState;
  int32_t current = 0;
  int32_t previousCount = 0;
  for (int32_t first = 0; first < frames; first += kFastChunk) {
    const int32_t count = frames - first < kFastChunk ? frames - first : kFastChunk;
    stage.peaks(first, count, targets);
    const bool usual = levelsOfPeaks(w, count, s.threshold, levels);
    StageCursor<Stage>& cursor = cursors[current];
    cursor.runs = runs[current];
    cursor.runCount = fastRuns(cells, offsets, start, s.ring, count, runs[current]);
    cursor.chunkFirst = first;
    cursor.releases = releases[current];
    cursor.keptBase = current * kFastChunk;
    cursor.run = 0;
    cursor.n = 0;
    StageCursor<Stage>& previous = cursors[current ^ 1];
    if (usual && releaseMaxMayRun(release, lanes.release)) {
      releaseChunk(MaxStep{lanes.release}, release, levels, count, releases[current], previous, cursor);
    } else {
      releaseChunk(SelectStep{lanes.release}, release, levels, count, releases[current], previous, cursor);
    }
    if (first > 0) {
      stage.endChunk((current ^ 1) * kFastChunk, previousCount);
    }
    previousCount = count;
    current ^= 1;
  }
  cursors[current ^ 1].finishAll();
  stage.endChunk((current ^ 1) * kFastChunk, previousCount);
  lanes.releaseState = release;
  moveHistories<true>(w, s.ring, cells.size, start);
  finishMeter(lanes, smoother.largest);
  lanes.prev = lastTwoSums(smoother.y, smoother.rise);
  s.ringPos = static_cast<int32_t>(start);
  storeGainLanes(s, lanes);
}

}  // namespace orv
#endif
