// The detector, delay lines and output stage of OrvCHSproc and OrvCHMproc
// for the shared fast gain kernel (OrvFastGainKernel.h): one or two
// channels, float or 16-bit samples, four frames per SSE register (lane i
// frame i), each lane doing the scalar loop's operations exactly.
#pragma once

#include "OrvFastPathConfig.h"

#if ORV_PIPELINE_PATH
#include <emmintrin.h>

#include <cstdint>

#include "OrvChannelLimiterLocals.h"
#include "OrvFastGainKernel.h"
#include "OrvFastLayout.h"
#include "OrvFastSampleMoves.h"
#include "OrvInterface.h"
#include "OrvMeters.h"
#include "OrvRingRuns.h"
#include "OrvSseLanes.h"

namespace orv {

template <class Format>
ORV_INLINE __m128 loadFourSamples(const unsigned char* at, intptr_t step) {
  if constexpr (Format::kIsInt16) {
    return loadFourInt16(at, step);
  } else {
    return loadFourFloats(at, step);
  }
}

template <class Format>
ORV_INLINE __m128 loadOneSample(const unsigned char* at) {
  if constexpr (Format::kIsInt16) {
    return loadInt16Sample(at);
  } else {
    return loadFloatSample(at);
  }
}

template <class Format, int kLanes>
ORV_INLINE __m128 loadSamples(const unsigned char* at, intptr_t step) {
  if constexpr (kLanes == 4) {
    return loadFourSamples<Format>(at, step);
  } else {
    return loadOneSample<Format>(at);
  }
}

// How the samples of a call lie, where a stage fixes it at compile time:
// any stride, one channel of contiguous samples, or 16-bit stereo
// interleaved in and out.
enum class SampleLayout { kAnyStride, kContiguous, kPairs };

// The stage of kChannels channels of Format samples (Float32Samples or
// Int16Samples). With kChannels 1 and two delay lines in the ring (OrvCHSproc
// with one channel) the second line is stepped over untouched.
template <class Format, int kChannels, SampleLayout kLayout = SampleLayout::kAnyStride>
class LimiterStage {
 public:
  static constexpr intptr_t kBytes = Format::kIsInt16 ? 2 : 4;
  static constexpr bool kPaired = kLayout == SampleLayout::kPairs;
  static_assert(!kPaired || (kChannels == 2 && Format::kIsInt16));
  static_assert(kLayout != SampleLayout::kContiguous || kChannels == 1);

  // A group's values, in plain members rather than arrays, so that they
  // stay in registers: channel 0's samples when read with channel 1's
  // (for the tap D cells) and the delayed samples (delayed1 only with two
  // channels).
  struct Group {
    __m128 x0;
    __m128 delayed0;
    __m128 delayed1;
  };

  LimiterStage(const BufferStruct* input, const BufferStruct* output, float gain)
      : inStep_(static_cast<intptr_t>(input->channel[0].stride) * kBytes),
        outStep_(static_cast<intptr_t>(output->channel[0].stride) * kBytes),
        gain_(_mm_set1_ps(gain)) {
    for (int c = 0; c < kChannels; ++c) {
      in_[c] = static_cast<const unsigned char*>(input->channel[c].data);
      out_[c] = static_cast<unsigned char*>(output->channel[c].data);
    }
  }

  // |x0| (and |x1| > |x0| ? |x1| : |x0|), four frames at a time.
  ORV_INLINE void peaks(int32_t first, int32_t count, float* peaks) const {
    if (kPaired) {
      peaksAtStep(first, count, peaks, 2 * kBytes);
    } else if (inStep() == kBytes) {
      peaksAtStep(first, count, peaks, kBytes);  // the loads' stride tests fold away
    } else {
      peaksAtStep(first, count, peaks, inStep_);
    }
  }

  // The inputs and delayed samples: channel 0's delay cells read (and
  // channel 1's written and its delay cells read).
  template <int kLanes>
  ORV_INLINE Group delays(const RingRun& run, int32_t n, int32_t frame) const {
    Group g;
    g.x0 = _mm_setzero_ps();
    __m128 x1 = _mm_setzero_ps();
    if (kPaired && kLanes == 4) {
      const __m128i pairs = loadFourPairs(in_[0] + frame * inStep());
      g.x0 = firstOfPairs(pairs);
      x1 = secondOfPairs(pairs);
    } else if constexpr (kChannels == 2) {
      x1 = loadSamples<Format, kLanes>(in_[kChannels - 1] + frame * inStep(), inStep());
    }
    g.delayed0 = loadCells<kLanes>(run.after[0] - n);
    g.delayed1 = g.delayed0;
    if constexpr (kChannels == 2) {
      storeCells<kLanes>(run.after[0] - n, x1);
      g.delayed1 = loadCells<kLanes>(run.after[1] - n);
    }
    return g;
  }

  // Channel 0's samples into the tap D cells; G = g * gain, o = G * d;
  // float samples clamped and written, 16-bit ones rounded; the
  // magnitudes of d and of the written sample (|o| for 16-bit) into the
  // peaks.
  template <int kLanes>
  ORV_INLINE void finish(const RingRun& run, int32_t n, int32_t frame, int32_t /*slot*/, const Group& group,
                         __m128 gains) {
    // Channel 0's samples read here unless read with channel 1's: fewer
    // values held through the gain computer's part of the group.
    const __m128 x0 =
        kPaired && kLanes == 4 ? group.x0 : loadSamples<Format, kLanes>(in_[0] + frame * inStep(), inStep());
    storeCells<kLanes>(run.tapD - n, x0);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 G = _mm_mul_ps(gains, gain_);
    __m128i rounded0 = _mm_setzero_si128();
    __m128i rounded1 = _mm_setzero_si128();
    const __m128 out0 = output<kLanes>(G, group.delayed0, out_[0] + frame * outStep(), rounded0);
    __m128 out1 = out0;
    if constexpr (kChannels == 2) {
      out1 = output<kLanes>(G, group.delayed1, out_[kChannels - 1] + frame * outStep(), rounded1);
    }
    takePeaks<kLanes>(_mm_and_ps(group.delayed0, absMask), _mm_and_ps(group.delayed1, absMask), out0, out1);
    if constexpr (kPaired && kLanes == 4) {
      // Words of frame 0 channel 0, frame 0 channel 1, ...: one store.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out_[0] + frame * outStep()), _mm_unpacklo_epi16(rounded0, rounded1));
    }
  }

  ORV_INLINE void endChunk(int32_t /*base*/, int32_t /*count*/) {}

  ORV_INLINE void finish(Peaks& peaks) const {
    alignas(16) float p[4];
    _mm_store_ps(p, peak_);
    peaks.in0 = static_cast<double>(p[0]);
    if constexpr (kChannels == 2) {
      peaks.in1 = static_cast<double>(p[1]);
      peaks.out0 = static_cast<double>(p[2]);
      peaks.out1 = static_cast<double>(p[3]);
    } else {
      peaks.out0 = static_cast<double>(p[1]);
    }
  }

 private:
  // The steps, fixed by the layout where it fixes them. Interleaved 16-bit
  // stereo in and out (kPaired) moves four frames of both channels at once.
  ORV_INLINE intptr_t inStep() const {
    return kPaired ? 2 * kBytes : kLayout == SampleLayout::kContiguous ? kBytes : inStep_;
  }
  ORV_INLINE intptr_t outStep() const {
    return kPaired ? 2 * kBytes : kLayout == SampleLayout::kContiguous ? kBytes : outStep_;
  }

  // One channel's output of o = G * d at `at` (16-bit samples also
  // into `rounded`, and left to the caller when written as pairs); returns
  // the magnitude for the output peak.
  template <int kLanes>
  ORV_INLINE __m128 output(__m128 G, __m128 d, unsigned char* at, __m128i& rounded) const {
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 o = mulKeepingFirstNan(G, d);  // the literal build keeps G's NaN
    if constexpr (Format::kIsInt16) {
      rounded = roundFourToInt16(o);
      if (kPaired && kLanes == 4) {
      } else if constexpr (kLanes == 4) {
        storeFourInt16(at, outStep(), rounded);
      } else {
        storeInt16(at, _mm_extract_epi16(rounded, 0));
      }
      return _mm_and_ps(o, absMask);
    } else {
      const __m128 written = _mm_max_ps(_mm_set1_ps(-1.0f), _mm_min_ps(_mm_set1_ps(0.999969482421875f), o));
      if constexpr (kLanes == 4) {
        storeFourFloats(at, outStep(), written);
      } else {
        storeLane(at, written);
      }
      return _mm_and_ps(written, absMask);
    }
  }

  // The peak rule (p > m ? p : m, maxps with the peaks first) on the
  // magnitudes of kLanes frames, one frame at a time in frame order: the
  // lanes of peak_ are in0, out0 for one channel and in0, in1, out0, out1
  // for two (lanes that hold no peak take copies and are never read).
  template <int kLanes>
  ORV_INLINE void takePeaks(__m128 in0, __m128 in1, __m128 out0, __m128 out1) {
    if constexpr (kChannels == 1) {
      const __m128 first = _mm_unpacklo_ps(in0, out0);  // frames 0, 1
      peak_ = _mm_max_ps(peak_, first);
      if constexpr (kLanes == 4) {
        const __m128 second = _mm_unpackhi_ps(in0, out0);  // frames 2, 3
        peak_ = _mm_max_ps(peak_, _mm_movehl_ps(first, first));
        peak_ = _mm_max_ps(peak_, second);
        peak_ = _mm_max_ps(peak_, _mm_movehl_ps(second, second));
      }
    } else {
      const __m128 firstIn = _mm_unpacklo_ps(in0, in1);
      const __m128 firstOut = _mm_unpacklo_ps(out0, out1);
      peak_ = _mm_max_ps(peak_, _mm_movelh_ps(firstIn, firstOut));
      if constexpr (kLanes == 4) {
        peak_ = _mm_max_ps(peak_, _mm_movehl_ps(firstOut, firstIn));
        const __m128 secondIn = _mm_unpackhi_ps(in0, in1);
        const __m128 secondOut = _mm_unpackhi_ps(out0, out1);
        peak_ = _mm_max_ps(peak_, _mm_movelh_ps(secondIn, secondOut));
        peak_ = _mm_max_ps(peak_, _mm_movehl_ps(secondOut, secondIn));
      }
    }
  }

  ORV_INLINE void peaksAtStep(int32_t first, int32_t count, float* peaks, intptr_t step) const {
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const unsigned char* in0 = in_[0] + first * step;
    const unsigned char* in1 = kChannels == 2 ? in_[kChannels - 1] + first * step : nullptr;
    int32_t t = 0;
    for (; t + 4 <= count; t += 4) {
      __m128 m;
      if (kPaired) {
        const __m128i pairs = loadFourPairs(in0 + t * step);
        m = _mm_max_ps(_mm_and_ps(secondOfPairs(pairs), absMask), _mm_and_ps(firstOfPairs(pairs), absMask));
      } else {
        m = _mm_and_ps(loadFourSamples<Format>(in0 + t * step, step), absMask);
        if constexpr (kChannels == 2) {
          m = _mm_max_ps(_mm_and_ps(loadFourSamples<Format>(in1 + t * step, step), absMask), m);
        }
      }
      _mm_storeu_ps(peaks + t, m);
    }
    for (; t < count; ++t) {
      __m128 m = _mm_and_ps(loadOneSample<Format>(in0 + t * step), absMask);
      if constexpr (kChannels == 2) {
        m = _mm_max_ss(_mm_and_ps(loadOneSample<Format>(in1 + t * step), absMask), m);
      }
      _mm_store_ss(peaks + t, m);
    }
  }

  const unsigned char* in_[kChannels];
  unsigned char* out_[kChannels];
  intptr_t inStep_;
  intptr_t outStep_;
  __m128 gain_;
  __m128 peak_ = _mm_setzero_ps();
};

// True when the fast kernel serves an OrvCHSproc/OrvCHMproc limiting call
// of kChannels channels; `delayLines` is the ring's: 2 for OrvCHSproc, 1
// for OrvCHMproc.
template <class Format, int kChannels>
ORV_INLINE bool fastLimiterServes(const BufferStruct* input, const BufferStruct* output, int32_t frames,
                                  const ChannelLimiter& s, int32_t delayLines) {
  if (frames <= 0) {
    return false;
  }
  const FrameCells cells = frameCells(s);
  return fastKernelServes(cells, s.lookahead, frames) && hasRequiredGeometry(cells, s, delayLines) &&
         fastLayoutServes(input, output, kChannels, frames, s.ring, s.ringSize, LimiterStage<Format, 1>::kBytes);
}

// The call's frames on the fast kernel (fastLimiterServes holds). A
// function of its own, shared by OrvCHSproc and OrvCHMproc, so that the
// entry points stay small enough for the compiler's alias analysis.
template <class Format, int kChannels, SampleLayout kLayout>
__attribute__((noinline)) void runFastLimiterStage(const BufferStruct* input, const BufferStruct* output,
                                                   int32_t frames, ChannelLimiter& s, float gain, Peaks& peaks,
                                                   int32_t delayLines) {
  const FrameCells cells = frameCells(s);
  LimiterStage<Format, kChannels, kLayout> stage(input, output, gain);
  runFastKernel(s, stage, frames, cells, delayLines);
  stage.finish(peaks);
}

// runFastLimiterStage on the stage instance for the call's layout.
template <class Format, int kChannels>
ORV_INLINE void runFastLimiter(const BufferStruct* input, const BufferStruct* output, int32_t frames, ChannelLimiter& s,
                               float gain, Peaks& peaks, int32_t delayLines) {
  if constexpr (kChannels == 2 && Format::kIsInt16) {
    if (isInterleavedPair(input, 2) && isInterleavedPair(output, 2)) {
      runFastLimiterStage<Format, 2, SampleLayout::kPairs>(input, output, frames, s, gain, peaks, delayLines);
      return;
    }
  }
  if constexpr (kChannels == 1) {
    // fastLimiterServes gives input and output one stride.
    if (input->channel[0].stride == 1) {
      runFastLimiterStage<Format, 1, SampleLayout::kContiguous>(input, output, frames, s, gain, peaks, delayLines);
      return;
    }
  }
  runFastLimiterStage<Format, kChannels, SampleLayout::kAnyStride>(input, output, frames, s, gain, peaks, delayLines);
}

}  // namespace orv
#endif
