// OrvCHSproc and OrvCHMproc: look-ahead limiters at the buffers' own scale.
//
// Every coefficient word, state word and the ring live in locals for the
// call (ChannelLimiter); the state words are written back once at the end.
// The four frame loops of each entry point are separate instantiations, so
// no frame tests the channel count or the format.
//
// Glossary: x0/x1 input samples, pk detector peak, g smoothed negated gain,
// G = g * effectiveOutputGain, d0/d1 delayed samples, o0/o1 output products.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "OrvConversions.h"
#include "OrvGainComputer.h"
#include "OrvInterface.h"
#include "OrvMemory.h"
#include "OrvMeters.h"

namespace orv {

// The gain-computer fields, as locals of one OrvCHSproc/OrvCHMproc call.
struct ChannelLimiter {
  float threshold;
  float release;
  int32_t ringSize;
  int32_t rampLength;
  int32_t flatLength;
  int32_t sumShift;
  int32_t lookahead;
  float* ring;
  int32_t* ringInt;
  int32_t ringPos;
  double releaseState;
  int32_t sumPrev1;
  int32_t sumPrev2;
  float gainMeter;
  int32_t doublingStep;
  float toFixed;
  double fromFixed;
};

// Coefficient words shared by OrvCHSproc and OrvCHMproc.
struct ChannelCoefficients {
  float threshold;
  float release;
  int32_t ringSize;
  int32_t rampLength;
  int32_t flatLength;
  int32_t sumShift;
  int32_t lookahead;
  float effectiveOutputGain;
  double blockDecay;
};

ORV_INLINE ChannelCoefficients loadChannelCoefficients(const void* coefs, int32_t frames) {
  ChannelCoefficients c;
  c.threshold = load<float>(coefs, kChCoefThreshold);
  c.release = load<float>(coefs, kChCoefRelease);
  c.ringSize = load<int32_t>(coefs, kChCoefRingSize);
  c.rampLength = load<int32_t>(coefs, kChCoefRampLength);
  c.flatLength = load<int32_t>(coefs, kChCoefFlatLength);
  c.sumShift = load<int32_t>(coefs, kChCoefSumShift);
  c.lookahead = load<int32_t>(coefs, kChCoefLookahead);
  const float outputGain = load<float>(coefs, kChCoefOutputGain);
  const float factor = powerOfTwoFactor(load<int32_t>(coefs, kChCoefGainExponent));
  c.effectiveOutputGain = factor * outputGain;
  const float meterDecay = load<float>(coefs, kChCoefMeterDecay);
  const float framesFloat = static_cast<float>(frames);
  c.blockDecay = std::pow(static_cast<double>(meterDecay), static_cast<double>(framesFloat));
  return c;
}

// Both state blocks share words 0 to 7.
ORV_INLINE ChannelLimiter loadChannelLimiter(const ChannelCoefficients& c, const void* states,
                                             const ExternStruct* ext) {
  ChannelLimiter s;
  s.threshold = c.threshold;
  s.release = c.release;
  s.ringSize = c.ringSize;
  s.rampLength = c.rampLength;
  s.flatLength = c.flatLength;
  s.sumShift = c.sumShift;
  s.lookahead = c.lookahead;
  s.ring = static_cast<float*>(ext->ring);
  s.ringInt = static_cast<int32_t*>(ext->ring);
  s.ringPos = load<int32_t>(states, kChsStateRingPos);
  s.releaseState = loadDoubleAtWord(states, kChsStateReleaseState);
  s.sumPrev2 = load<int32_t>(states, kChsStateSumPrev2);
  s.sumPrev1 = load<int32_t>(states, kChsStateSumPrev1);
  s.gainMeter = load<float>(states, kChsStateGainMeter);
  s.doublingStep = 1;
  s.toFixed = 2147483648.0f;
  s.fromFixed = 1.0 / 2147483648.0;
  return s;
}

// Written back only after a frame ran: otherwise the words keep their bits.
ORV_INLINE void storeChannelLimiter(const ChannelLimiter& s, void* states) {
  store<int32_t>(states, kChsStateRingPos, s.ringPos);
  storeDoubleAtWord(states, kChsStateReleaseState, s.releaseState);
  store<int32_t>(states, kChsStateSumPrev2, s.sumPrev2);
  store<int32_t>(states, kChsStateSumPrev1, s.sumPrev1);
  store<float>(states, kChsStateGainMeter, s.gainMeter);
}

// Sample formats at buffer scale. Float samples are carried as bits until
// they are used in arithmetic, so the ring holds them exactly as read.
struct Int16Samples {
  using Raw = int16_t;
  static constexpr bool kIsInt16 = true;
  ORV_INLINE static float toFloat(Raw raw) { return static_cast<float>(raw); }
  ORV_INLINE static uint32_t toCell(Raw raw) { return bitsFromFloat(static_cast<float>(raw)); }
};

struct Float32Samples {
  using Raw = uint32_t;
  static constexpr bool kIsInt16 = false;
  ORV_INLINE static float toFloat(Raw raw) { return floatFromBits(raw); }
  ORV_INLINE static uint32_t toCell(Raw raw) { return raw; }
};

// Writes one limited output product and returns the magnitude that the
// output peak takes: |o| before rounding for 16-bit data, the written
// value for float data.
template <class Format>
ORV_INLINE double writeLimited(void* data, int32_t index, float o) {
  if constexpr (Format::kIsInt16) {
    store<int16_t>(data, index, roundToInt16(o));
    return static_cast<double>(magnitude(o));
  } else {
    const float written = clampFloatOutput(o);
    store<float>(data, index, written);
    return static_cast<double>(magnitude(written));
  }
}

struct Peaks {
  double in0 = 0.0;
  double in1 = 0.0;
  double out0 = 0.0;
  double out1 = 0.0;
};

constexpr double kInt16PeakScale = 0.000030517578125;  // 2^-15

// One OrvCHSproc frame loop. kTwoChannels selects the linked stereo path;
// the single-channel path steps over channel 1's delay line.
template <bool kTwoChannels, class Format>
void runChsLoop(const BufferStruct* input, const BufferStruct* output, int32_t frames, ChannelLimiter& state,
                float effectiveOutputGain, Peaks& peaks) {
  using Raw = typename Format::Raw;
  ChannelLimiter s = state;
  const uint32_t size = static_cast<uint32_t>(s.ringSize);
  const uint32_t delay = static_cast<uint32_t>(s.lookahead);
  const float G0 = effectiveOutputGain;
  const Raw* in0 = static_cast<const Raw*>(input->channel[0].data);
  Raw* out0Raw = static_cast<Raw*>(output->channel[0].data);
  const int32_t inStride0 = input->channel[0].stride;
  const int32_t outStride0 = output->channel[0].stride;
  const Raw* in1 = nullptr;
  Raw* out1Raw = nullptr;
  int32_t inStride1 = 0;
  int32_t outStride1 = 0;
  if constexpr (kTwoChannels) {
    in1 = static_cast<const Raw*>(input->channel[1].data);
    out1Raw = static_cast<Raw*>(output->channel[1].data);
    inStride1 = input->channel[1].stride;
    outStride1 = output->channel[1].stride;
  }
  double peakIn0 = peaks.in0, peakIn1 = peaks.in1, peakOut0 = peaks.out0, peakOut1 = peaks.out1;
  int32_t i0 = 0, i1 = 0, o0i = 0, o1i = 0;

  for (int32_t k = 0; k < frames; ++k) {
    const Raw raw0 = load<Raw>(in0, i0);
    const float x0 = Format::toFloat(raw0);
    Raw raw1{};
    float pk = magnitude(x0);
    if constexpr (kTwoChannels) {
      raw1 = load<Raw>(in1, i1);
      const float m1 = magnitude(Format::toFloat(raw1));
      if (m1 > pk) {
        pk = m1;
      }
    }
    const float g = computeGain(s, pk);

    uint32_t p = static_cast<uint32_t>(s.ringPos);
    store<uint32_t>(s.ring, static_cast<int32_t>(p), Format::toCell(raw0));
    p = advance(p, delay, size);
    const float d0 = load<float>(s.ring, static_cast<int32_t>(p));
    float d1 = 0.0f;
    if constexpr (kTwoChannels) {
      store<uint32_t>(s.ring, static_cast<int32_t>(p), Format::toCell(raw1));
    }
    p = advance(p, delay, size);
    if constexpr (kTwoChannels) {
      d1 = load<float>(s.ring, static_cast<int32_t>(p));
    }
    s.ringPos = static_cast<int32_t>(p);

    const float G = g * G0;
    const float o0 = G * d0;
    const double written0 = writeLimited<Format>(out0Raw, o0i, o0);
    accumulatePeak(peakIn0, static_cast<double>(magnitude(d0)));
    accumulatePeak(peakOut0, written0);
    if constexpr (kTwoChannels) {
      const float o1 = G * d1;
      const double written1 = writeLimited<Format>(out1Raw, o1i, o1);
      accumulatePeak(peakIn1, static_cast<double>(magnitude(d1)));
      accumulatePeak(peakOut1, written1);
      i1 += inStride1;
      o1i += outStride1;
    }
    i0 += inStride0;
    o0i += outStride0;
  }
  state = s;
  peaks.in0 = peakIn0;
  peaks.in1 = peakIn1;
  peaks.out0 = peakOut0;
  peaks.out1 = peakOut1;
}

// True when the ring has exactly the size that one frame's cursor movement
// plus one gives (every frame then starts one cell before the previous one).
ORV_INLINE bool hasRequiredGeometry(const FrameCells& c, const ChannelLimiter& s, int32_t delayLines) {
  const int64_t movement = static_cast<int64_t>((int64_t{1} << c.passes) - 1) + 2 * int64_t{s.rampLength} +
                           int64_t{s.flatLength} + delayLines * int64_t{s.lookahead};
  return movement + 1 == int64_t{s.ringSize};
}

#if defined(__SSE2__)
// True when channel 1 of the buffer keeps a fixed distance from channel 0
// (both channels step alike), as in interleaved stereo.
ORV_INLINE bool channelsStepTogether(const BufferStruct* buffer) {
  return buffer->channel[0].stride == buffer->channel[1].stride;
}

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

// True when every output sample of a block may be written after the
// input and ring cells of up to `frames` later frames, and input samples
// may be read before the ring cells of earlier frames, without changing
// anything: no input or output sample lies in the ring and no output
// sample lies over an input sample of a later frame of the block (in
// place, on the same sample, is fine).
ORV_INLINE bool outputMayWait(const BufferStruct* input, const BufferStruct* output, int32_t frames,
                              const ChannelLimiter& s) {
  const int64_t step = int64_t{input->channel[0].stride} * 4;
  if (step == 0 || output->channel[0].stride != input->channel[0].stride ||
      input->channel[1].stride != input->channel[0].stride || output->channel[1].stride != input->channel[0].stride) {
    return false;
  }
  const auto address = [](const void* p) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p)); };
  const int64_t ringBegin = address(s.ring);
  const int64_t ringEnd = ringBegin + int64_t{s.ringSize} * 4;
  const int64_t span = int64_t{frames - 1} * step;
  for (int c = 0; c < 2; ++c) {
    const int64_t in = address(input->channel[c].data);
    const int64_t inLow = span < 0 ? in + span : in;
    const int64_t inHigh = (span < 0 ? in : in + span) + 4;
    if (inLow < ringEnd && ringBegin < inHigh) {
      return false;
    }
    const int64_t out = address(output->channel[c].data);
    const int64_t low = span < 0 ? out + span : out;
    const int64_t high = (span < 0 ? out : out + span) + 4;
    if (low < ringEnd && ringBegin < high) {
      return false;
    }
    for (int i = 0; i < 2; ++i) {
      // Output sample n meets input sample n + k when the distance is k steps, within 4 bytes.
      const int64_t distance = out - address(input->channel[i].data);
      const int64_t k = distance / step;
      for (int64_t near = k - 1; near <= k + 1; ++near) {
        const int64_t off = distance - near * step;
        if (near >= 1 && near < frames && off > -4 && off < 4) {
          return false;
        }
      }
    }
  }
  return true;
}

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
          const __m128 low = _mm_and_ps(_mm_loadu_ps(frameIn), absMask);  // an unaligned vector may alias
          const __m128 high = _mm_and_ps(_mm_loadu_ps(frameIn + 4), absMask);
          const __m128 m0 = _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
          const __m128 m1 = _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
          // |x1| > |x0| ? |x1| : |x0|
          _mm_store_ps(targets + t, targetsSse(_mm_max_ps(m1, m0), threshold, negThreshold));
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
  alignas(16) float peakFloats[4];
  _mm_store_ps(peakFloats, peak);
  peaks.in0 = static_cast<double>(peakFloats[0]);
  peaks.in1 = static_cast<double>(peakFloats[1]);
  peaks.out0 = static_cast<double>(peakFloats[2]);
  peaks.out1 = static_cast<double>(peakFloats[3]);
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
  if (isInterleavedStereo(input) && isInterleavedStereo(output)) {
    runChsStereoFloatLayout<true>(input, output, frames, s, gain, peaks, cells);
  } else {
    runChsStereoFloatLayout<false>(input, output, frames, s, gain, peaks, cells);
  }
}
#endif

// The OrvCHMproc limiter loop: one channel, one delay line.
template <class Format>
void runChmLoop(const BufferStruct* input, const BufferStruct* output, int32_t frames, ChannelLimiter& state,
                float effectiveOutputGain, Peaks& peaks) {
  using Raw = typename Format::Raw;
  ChannelLimiter s = state;
  const uint32_t size = static_cast<uint32_t>(s.ringSize);
  const uint32_t delay = static_cast<uint32_t>(s.lookahead);
  const Raw* in0 = static_cast<const Raw*>(input->channel[0].data);
  Raw* out0Raw = static_cast<Raw*>(output->channel[0].data);
  const int32_t inStride0 = input->channel[0].stride;
  const int32_t outStride0 = output->channel[0].stride;
  double peakIn0 = peaks.in0, peakOut0 = peaks.out0;
  int32_t i0 = 0, o0i = 0;

  for (int32_t k = 0; k < frames; ++k) {
    const Raw raw0 = load<Raw>(in0, i0);
    const float x = Format::toFloat(raw0);
    const float g = computeGain(s, magnitude(x));
    uint32_t p = static_cast<uint32_t>(s.ringPos);
    store<uint32_t>(s.ring, static_cast<int32_t>(p), Format::toCell(raw0));
    p = advance(p, delay, size);
    const float d = load<float>(s.ring, static_cast<int32_t>(p));
    s.ringPos = static_cast<int32_t>(p);
    const float G = g * effectiveOutputGain;
    const float o = G * d;
    const double written = writeLimited<Format>(out0Raw, o0i, o);
    accumulatePeak(peakIn0, static_cast<double>(magnitude(d)));
    accumulatePeak(peakOut0, written);
    i0 += inStride0;
    o0i += outStride0;
  }
  state = s;
  peaks.in0 = peakIn0;
  peaks.out0 = peakOut0;
}

// The OrvCHMproc pass-through: channels 0 and 1 copied bit for bit,
// channel 0's input and output read back and metered.
template <class Format>
void runPassThroughLoop(const BufferStruct* input, const BufferStruct* output, int32_t frames, Peaks& peaks) {
  using Raw = typename Format::Raw;
  const Raw* in0 = static_cast<const Raw*>(input->channel[0].data);
  const Raw* in1 = static_cast<const Raw*>(input->channel[1].data);
  Raw* out0 = static_cast<Raw*>(output->channel[0].data);
  Raw* out1 = static_cast<Raw*>(output->channel[1].data);
  const int32_t inStride0 = input->channel[0].stride, inStride1 = input->channel[1].stride;
  const int32_t outStride0 = output->channel[0].stride, outStride1 = output->channel[1].stride;
  double peakIn0 = peaks.in0, peakOut0 = peaks.out0;
  int32_t i0 = 0, i1 = 0, o0i = 0, o1i = 0;
  for (int32_t k = 0; k < frames; ++k) {
    store<Raw>(out0, o0i, load<Raw>(in0, i0));
    store<Raw>(out1, o1i, load<Raw>(in1, i1));
    const float readIn = Format::toFloat(load<Raw>(in0, i0));
    const float readOut = Format::toFloat(load<Raw>(out0, o0i));
    accumulatePeak(peakIn0, static_cast<double>(magnitude(readIn)));
    accumulatePeak(peakOut0, static_cast<double>(magnitude(readOut)));
    i0 += inStride0;
    i1 += inStride1;
    o0i += outStride0;
    o1i += outStride1;
  }
  peaks.in0 = peakIn0;
  peaks.out0 = peakOut0;
}

ORV_INLINE void scalePeaks(Peaks& peaks, double factor) {
  peaks.in0 = peaks.in0 * factor;
  peaks.in1 = peaks.in1 * factor;
  peaks.out0 = peaks.out0 * factor;
  peaks.out1 = peaks.out1 * factor;
}

// Meter words: level/hold pairs as floats.
ORV_INLINE void updateMeterWords(void* states, int32_t levelWord, double blockPeak, double blockDecay) {
  float level = load<float>(states, levelWord);
  float hold = load<float>(states, levelWord + 1);
  updateMeter(level, hold, blockPeak, blockDecay);
  store<float>(states, levelWord, level);
  store<float>(states, levelWord + 1, hold);
}

inline void processChs(const BufferStruct* input, int32_t channels, int32_t frames, const BufferStruct* output,
                       int32_t* framesDone, const void* coefs, void* states, const ExternStruct* ext) {
  *framesDone = frames;
  const ChannelCoefficients c = loadChannelCoefficients(coefs, frames);
  ChannelLimiter s = loadChannelLimiter(c, states, ext);
  const bool twoChannels = channels != 1;
  const int32_t format = input->channel[0].format;
  const bool safe = ringGeometryIsSafe(c.ringSize, s.ringPos, c.rampLength, c.flatLength, c.lookahead);
  Peaks peaks;
  if (safe && format == kFormatInt16) {
    s.threshold = c.threshold * 32768.0f;
    if (twoChannels) {
      runChsLoop<true, Int16Samples>(input, output, frames, s, c.effectiveOutputGain, peaks);
    } else {
      runChsLoop<false, Int16Samples>(input, output, frames, s, c.effectiveOutputGain, peaks);
    }
    scalePeaks(peaks, kInt16PeakScale);
  } else if (safe && format == kFormatFloat32) {
    bool ran = false;
#if defined(__SSE2__)
    const FrameCells cells = frameCells(s);
    if (twoChannels && hasRequiredGeometry(cells, s, 2) && channelsStepTogether(input) &&
        channelsStepTogether(output)) {
      runChsStereoFloat(input, output, frames, s, c.effectiveOutputGain, peaks, cells);
      ran = true;
    }
#endif
    if (ran) {
    } else if (twoChannels) {
      runChsLoop<true, Float32Samples>(input, output, frames, s, c.effectiveOutputGain, peaks);
    } else {
      runChsLoop<false, Float32Samples>(input, output, frames, s, c.effectiveOutputGain, peaks);
    }
  }
  updateMeterWords(states, kChsStateLevelIn0, peaks.in0, c.blockDecay);
  if (twoChannels) {
    updateMeterWords(states, kChsStateLevelIn1, peaks.in1, c.blockDecay);
  }
  updateMeterWords(states, kChsStateLevelOut0, peaks.out0, c.blockDecay);
  if (twoChannels) {
    updateMeterWords(states, kChsStateLevelOut1, peaks.out1, c.blockDecay);
  }
  if (safe && (format == kFormatInt16 || format == kFormatFloat32) && frames > 0) {
    storeChannelLimiter(s, states);
  }
}

inline void processChm(const BufferStruct* input, int32_t channels, int32_t frames, const BufferStruct* output,
                       int32_t* framesDone, const void* coefs, void* states, const ExternStruct* ext) {
  *framesDone = frames;
  const ChannelCoefficients c = loadChannelCoefficients(coefs, frames);
  ChannelLimiter s = loadChannelLimiter(c, states, ext);
  const int32_t format = input->channel[0].format;
  Peaks peaks;
  bool limited = false;
  if (channels == 1) {
    const bool safe = ringGeometryIsSafe(c.ringSize, s.ringPos, c.rampLength, c.flatLength, c.lookahead);
    if (safe && format == kFormatInt16) {
      s.threshold = c.threshold * 32768.0f;
      runChmLoop<Int16Samples>(input, output, frames, s, c.effectiveOutputGain, peaks);
      scalePeaks(peaks, kInt16PeakScale);
      limited = true;
    } else if (safe && format == kFormatFloat32) {
      runChmLoop<Float32Samples>(input, output, frames, s, c.effectiveOutputGain, peaks);
      limited = true;
    }
  } else if (format == kFormatInt16) {
    runPassThroughLoop<Int16Samples>(input, output, frames, peaks);
    scalePeaks(peaks, kInt16PeakScale);
  } else if (format == kFormatFloat32) {
    runPassThroughLoop<Float32Samples>(input, output, frames, peaks);
  }
  updateMeterWords(states, kChmStateLevelIn0, peaks.in0, c.blockDecay);
  updateMeterWords(states, kChmStateLevelOut0, peaks.out0, c.blockDecay);
  if (limited && frames > 0) {
    storeChannelLimiter(s, states);
  }
}

}  // namespace orv
