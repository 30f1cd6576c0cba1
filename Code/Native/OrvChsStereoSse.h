// The SSE2 path of the OrvCHSproc two-channel float loop in the required
// ring geometry: runs of fixed cell pointers, targets, smoother sums, delay
// lines and the output stage several frames at a time, with only the window
// and the release frame by frame. Every result equals the scalar loop's.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "OrvChannelLimiterState.h"
#include "OrvChsStereoAccess.h"
#include "OrvChsStereoPipeline.h"
#include "OrvGainComputer.h"
#include "OrvMemory.h"

namespace orv {

// A run of a chunk: its cells, start cell and frames within the chunk.
struct ChunkRun {
  RingRun run;
  uint32_t start;
  int32_t first;
  int32_t count;
};

// The two-channel float loop of runChsLoop for the required ring geometry,
// run by run (see RingRun), in chunks of frames: first the gain computer
// and the delay lines of every frame of the chunk, frame by frame, with the
// frame's values in SSE registers; then the output stage of the chunk, two
// frames at a time in the four lanes of SSE registers, each lane doing the
// scalar operations (products, clamp, magnitudes, the peak rule in frame
// order) exactly. A chunk is one frame when the outputs
// may not wait (outputMayWait). kPasses as for windowInRunSse. With
// kInterleaved both buffers hold interleaved stereo (channel 1 one sample
// after channel 0, both stepping by two).
template <int kPasses, bool kInterleaved>
void runChsStereoFloatInRuns(const BufferStruct* input, const BufferStruct* output, int32_t frames,
                             ChannelLimiter& state, float effectiveOutputGain, Peaks& peaks, const FrameCells& cells) {
  constexpr int32_t kChunk = 64;
  ChannelLimiter s = state;
  const unsigned char* in = static_cast<const unsigned char*>(input->channel[0].data);
  unsigned char* out = static_cast<unsigned char*>(output->channel[0].data);
  const intptr_t inSecond = kInterleaved ? 4 : static_cast<const unsigned char*>(input->channel[1].data) - in;
  const intptr_t outSecond = kInterleaved ? 4 : static_cast<unsigned char*>(output->channel[1].data) - out;
  const intptr_t inStep = kInterleaved ? 8 : static_cast<intptr_t>(input->channel[0].stride) * 4;
  const intptr_t outStep = kInterleaved ? 8 : static_cast<intptr_t>(output->channel[0].stride) * 4;
  const int32_t chunk = outputMayWait(input, output, frames, s) ? kChunk : 1;
  // The delay lines' cells lie beyond every cell of the gain computer, at
  // `lookahead` and twice that further on: with a chunk no longer than the
  // delay, no frame of the chunk meets another frame's delay cells in its
  // gain computer, so the delay lines of the chunk may run apart from it.
  const bool delaysApart = chunk <= s.lookahead;

  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 upper = _mm_set1_ps(0.999969482421875f);
  const __m128 lower = _mm_set1_ps(-1.0f);
  const __m128 outputGain = _mm_set1_ps(effectiveOutputGain);
  // The four peaks as floats, in0, in1, out0, out1: each magnitude is a
  // float, and widening to double keeps every comparison, so keeping the
  // float and widening it at the end gives the double peak rule exactly.
  __m128 peak = _mm_setzero_ps();
  const __m128 threshold = _mm_set1_ps(s.threshold);
  const __m128 negThreshold = _mm_set1_ps(0.0f - s.threshold);
  GainLanes lanes = gainLanes(s);
  alignas(16) float targets[kChunk];
  alignas(16) float gains[kChunk + 1];
  alignas(16) float delayed[2 * kChunk + 2];
  ChunkRun runs[kChunk];

  const uint32_t delay = static_cast<uint32_t>(s.lookahead);
  const uint32_t offsets[6] = {cells.window[cells.passes], cells.tapA, cells.tapB, cells.tapD, cells.tapD + delay,
                               cells.tapD + 2 * delay};
  uint32_t start = static_cast<uint32_t>(s.ringPos);
  alignas(16) int32_t sums[kChunk];
  // The largest gains when the smoother runs apart (-infinity: none yet).
  __m128 largestGain = _mm_set1_ps(-INFINITY);
  const auto chunkLoop = [&](auto apart) __attribute__((always_inline)) {
    constexpr bool kApart = decltype(apart)::value;
    int32_t left = frames;
    while (left > 0) {
      const int32_t chunkFrames = left < chunk ? left : chunk;
      // The targets of the chunk (they depend on the input only), four
      // frames at a time where the samples are interleaved.
      int32_t t = 0;
      if (kInterleaved) {
        for (; t + 4 <= chunkFrames; t += 4) {
          const float* frameIn = reinterpret_cast<const float*>(in + static_cast<intptr_t>(t) * inStep);
          _mm_store_ps(targets + t, interleavedTargets(frameIn, absMask, threshold, negThreshold));
        }
      }
      for (; t < chunkFrames; ++t) {
        const intptr_t at = static_cast<intptr_t>(t) * inStep;
        const __m128 m0 = _mm_and_ps(loadSample(in, at), absMask);
        const __m128 m1 = _mm_and_ps(loadSample(in, at + inSecond), absMask);
        _mm_store_ss(targets + t, targetSse(_mm_max_ss(m1, m0), threshold, negThreshold));
      }
      // The runs of the chunk.
      int32_t runCount = 0;
      for (int32_t done = 0; done < chunkFrames; ++runCount) {
        ChunkRun& r = runs[runCount];
        r.run = ringRun(cells, offsets, start, s.ring);
        r.start = start;
        r.first = done;
        r.count = r.run.frames < chunkFrames - done ? r.run.frames : chunkFrames - done;
        start = start >= static_cast<uint32_t>(r.count) ? start - static_cast<uint32_t>(r.count)
                                                        : start + cells.size - static_cast<uint32_t>(r.count);
        done += r.count;
      }
      // The delay lines' reads and channel 1's writes first, when the chunk
      // is no longer than the delay: the gain computer of the chunk's frames
      // does not touch those cells (see delaysApart).
      if constexpr (kApart) {
        for (int32_t i = 0; i < runCount; ++i) {
          const ChunkRun& r = runs[i];
          const unsigned char* frameIn = in + static_cast<intptr_t>(r.first) * inStep;
          int32_t n = 0;
          if (kInterleaved) {
            // Four frames at a time: their cells are four adjacent cells,
            // the last frame's lowest. The delay is at least four frames
            // (the chunk is), so no frame of the four meets another's cell.
            for (; n + 4 <= r.count; n += 4) {
              const float* frame = reinterpret_cast<const float*>(frameIn) + 2 * n;
              const __m128 low = _mm_loadu_ps(frame);  // an unaligned vector may alias
              const __m128 high = _mm_loadu_ps(frame + 4);
              float* cells0 = reinterpret_cast<float*>(r.run.after[0]) - n - 3;
              const float* cells1 = reinterpret_cast<const float*>(r.run.after[1]) - n - 3;
              const __m128 d0 = _mm_shuffle_ps(_mm_loadu_ps(cells0), _mm_loadu_ps(cells0), _MM_SHUFFLE(0, 1, 2, 3));
              _mm_storeu_ps(cells0, _mm_shuffle_ps(high, low, _MM_SHUFFLE(1, 3, 1, 3)));
              const __m128 d1 = _mm_shuffle_ps(_mm_loadu_ps(cells1), _mm_loadu_ps(cells1), _MM_SHUFFLE(0, 1, 2, 3));
              _mm_storeu_ps(delayed + 2 * (r.first + n), _mm_unpacklo_ps(d0, d1));
              _mm_storeu_ps(delayed + 2 * (r.first + n) + 4, _mm_unpackhi_ps(d0, d1));
            }
          }
          for (; n < r.count; ++n) {
            const intptr_t back = -4 * static_cast<intptr_t>(n);
            const __m128 d0 = loadSample(r.run.after[0], back);
            storeSample(r.run.after[0], back, loadSample(frameIn, static_cast<intptr_t>(n) * inStep + inSecond));
            const __m128 d1 = loadSample(r.run.after[1], back);
            storePair(delayed, 8 * static_cast<intptr_t>(r.first + n), _mm_unpacklo_ps(d0, d1));
          }
        }
      }
      // The rest of the gain computer run by run: up to the fixed point when
      // apart, else all of it and the delay lines.
      for (int32_t i = 0; i < runCount; ++i) {
        const ChunkRun& r = runs[i];
        const RingRun& run = r.run;
        const unsigned char* frameIn = in + static_cast<intptr_t>(r.first) * inStep;
        const float* runTargets = targets + r.first;
        float* runGains = gains + r.first;
        // `gainCell` is run.gainCell; a run whose window does not wrap
        // passes it as the window's last cell, so that both are one pointer.
        const auto frameLoop = [&](auto window, void* gainCell) __attribute__((always_inline)) {
          for (int32_t n = 0; n < r.count; ++n) {
            const __m128 level = window(n, _mm_load_ss(runTargets + n));
            if constexpr (kApart) {
              storeLane(static_cast<int32_t*>(gainCell) - n, _mm_castsi128_ps(fixedGainSse(lanes, level)));
            } else {
              _mm_store_ss(runGains + n, gainInRunSse(lanes, run, n, level));
              const intptr_t back = -4 * static_cast<intptr_t>(n);
              // Lanes 0 and 1: the frame's samples of channels 0 and 1.
              const __m128 x = kInterleaved
                                   ? loadPair(frameIn, 8 * static_cast<intptr_t>(n))
                                   : _mm_unpacklo_ps(loadSample(frameIn, static_cast<intptr_t>(n) * inStep),
                                                     loadSample(frameIn, static_cast<intptr_t>(n) * inStep + inSecond));
              storeSample(run.tapD, back, x);
              const __m128 d0 = loadSample(run.after[0], back);
              storeSample(run.after[0], back, _mm_shuffle_ps(x, x, 1));
              const __m128 d1 = loadSample(run.after[1], back);
              storePair(delayed, 8 * static_cast<intptr_t>(r.first + n), _mm_unpacklo_ps(d0, d1));
            }
          }
        };
        if (kPasses >= 0 && run.window != nullptr) {
          frameLoop(
              [&](int32_t n, __m128 v)
                  __attribute__((always_inline)) { return windowDirectSse<kPasses>(run.window - n, v); },
              run.window + (kPasses >= 0 ? (1 << kPasses) - 1 : 0));
        } else if (kPasses > 0 && cells.windowInRing) {
          const WrappedWindow wrapped = wrappedWindow(cells, r.start, s.ring);
          frameLoop(
              [&](int32_t n, __m128 v)
                  __attribute__((always_inline)) { return windowWrappedSse<kPasses>(wrapped, n, v); },
              run.gainCell);
        } else {
          frameLoop(
              [&](int32_t n, __m128 v) __attribute__((always_inline)) {
                return windowInRunSse(s, cells, run, n, r.start - static_cast<uint32_t>(n), v);
              },
              run.gainCell);
        }
      }
      // The smoother when apart: no frame of the chunk writes a tap cell of
      // another before channel 0's writes below, so the taps read now are
      // the ones each frame would have read.
      if constexpr (kApart) {
        for (int32_t i = 0; i < runCount; ++i) {
          tapSumsOfRun(runs[i].run, runs[i].count, lanes.shift, sums + runs[i].first);
        }
        gainsOfTapSums(lanes, sums, chunkFrames, gains, largestGain);
      }
      // Channel 0's writes last (its cell is the last smoother tap, read above).
      if constexpr (kApart) {
        for (int32_t i = 0; i < runCount; ++i) {
          const ChunkRun& r = runs[i];
          const unsigned char* frameIn = in + static_cast<intptr_t>(r.first) * inStep;
          int32_t n = 0;
          if (kInterleaved) {
            for (; n + 4 <= r.count; n += 4) {
              const float* frame = reinterpret_cast<const float*>(frameIn) + 2 * n;
              const __m128 low = _mm_loadu_ps(frame);  // an unaligned vector may alias
              const __m128 high = _mm_loadu_ps(frame + 4);
              _mm_storeu_ps(reinterpret_cast<float*>(r.run.tapD) - n - 3,
                            _mm_shuffle_ps(high, low, _MM_SHUFFLE(0, 2, 0, 2)));
            }
          }
          for (; n < r.count; ++n) {
            storeSample(r.run.tapD, -4 * static_cast<intptr_t>(n),
                        loadSample(frameIn, static_cast<intptr_t>(n) * inStep));
          }
        }
      }
      // The output stage, two frames at a time (a lone last frame with the
      // upper lanes unused).
      for (int32_t i = 0; i < chunkFrames; i += 2) {
        const bool pair = i + 1 < chunkFrames;
        const __m128 g = pair ? loadPair(gains, 4 * i) : _mm_load_ss(gains + i);
        const __m128 G = _mm_mul_ps(g, outputGain);
        const __m128 d = pair ? _mm_loadu_ps(delayed + 2 * i) : loadPair(delayed, 8 * i);
        const __m128 o = _mm_mul_ps(_mm_unpacklo_ps(G, G), d);
        const __m128 written = _mm_max_ps(lower, _mm_min_ps(upper, o));
        unsigned char* frameOut = out + static_cast<intptr_t>(i) * outStep;
        if (kInterleaved && pair) {
          _mm_storeu_ps(reinterpret_cast<float*>(frameOut), written);  // an unaligned vector may alias
        } else {
          storeSample(frameOut, 0, written);
          storeSample(frameOut, outSecond, _mm_shuffle_ps(written, written, 1));
          if (pair) {
            storeSample(frameOut, outStep, _mm_movehl_ps(written, written));
            storeSample(frameOut, outStep + outSecond, _mm_shuffle_ps(written, written, 3));
          }
        }
        const __m128 magD = _mm_and_ps(d, absMask);
        const __m128 magW = _mm_and_ps(written, absMask);
        peak = _mm_max_ps(peak, _mm_movelh_ps(magD, magW));
        if (pair) {
          peak = _mm_max_ps(peak, _mm_movehl_ps(magW, magD));
        }
      }
      in += static_cast<intptr_t>(chunkFrames) * inStep;
      out += static_cast<intptr_t>(chunkFrames) * outStep;
      left -= chunkFrames;
    }
  };
  if (delaysApart) {
    chunkLoop(std::true_type{});
    if (frames > 0) {
      finishMeter(lanes, largestGain);
    }
  } else {
    chunkLoop(std::false_type{});
  }
  s.ringPos = static_cast<int32_t>(start);
  storeGainLanes(s, lanes);
  state = s;
  storePeaks(peaks, peak);
}

// Interleaved stereo: channel 1 one float after channel 0, both stepping by two.
ORV_INLINE bool isInterleavedStereo(const BufferStruct* b) {
  return b->channel[0].stride == 2 && b->channel[1].stride == 2 &&
         static_cast<const unsigned char*>(b->channel[1].data) ==
             static_cast<const unsigned char*>(b->channel[0].data) + 4;
}

// runChsStereoFloatInRuns with the window unrolled for the usual look-aheads.
template <bool kInterleaved>
ORV_INLINE void runChsStereoFloatLayout(const BufferStruct* input, const BufferStruct* output, int32_t frames,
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

ORV_INLINE void runChsStereoFloat(const BufferStruct* input, const BufferStruct* output, int32_t frames,
                                  ChannelLimiter& s, float gain, Peaks& peaks, const FrameCells& cells) {
  const bool interleaved = isInterleavedStereo(input) && isInterleavedStereo(output);
#if defined(ORV_PIPELINE_ASM)
  if (interleaved && pipelineMayRun(input, output, frames, s, cells)) {
    runChsStereoFloatPipeline(input, output, frames, s, gain, peaks, cells);
    return;
  }
#endif
  if (interleaved) {
    runChsStereoFloatLayout<true>(input, output, frames, s, gain, peaks, cells);
  } else {
    runChsStereoFloatLayout<false>(input, output, frames, s, gain, peaks, cells);
  }
}

}  // namespace orv
#endif
