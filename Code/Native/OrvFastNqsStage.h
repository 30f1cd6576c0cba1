// The detector, delay lines and requantiser of OrvNQSproc for the shared
// fast gain kernel (OrvFastGainKernel.h): one or two channels, float or
// 16-bit samples (Format: NqsFloat32 or NqsInt16), allpass detector on or
// off, both dither modes. The input stage, the output products, the
// random dither's draws, the writes and the output peaks run four frames
// at a time; the allpass sections run frame by frame with all sections of
// a frame in the lanes of two registers (one for one channel); the error
// feedback and the input peaks run frame by frame in frame order, the
// requantiser with its error feedback in registers (OrvFastRequantiser.h).
// Each frame's errors are kept, and the error history is written once, at
// the end of the call, as the literal loop leaves it. The requantiser of a
// group of frames runs in the release loop of later frames (stage 3 of the
// kernel), so the two chains overlap, and a group's error feedback waits
// for the next group: half of it runs before that group's gains, half
// after, then its writes (a single frame or the end of the call finishes
// it first). The fast layouts allow the later writes: no output sample
// lies over an input sample of a later frame.
#pragma once

#include "OrvFastPathConfig.h"

#if ORV_PIPELINE_PATH
#include <emmintrin.h>

#include <cstdint>
#include <type_traits>

#include "OrvFastGainKernel.h"
#include "OrvFastLayout.h"
#include "OrvFastRequantiser.h"
#include "OrvFastSampleMoves.h"
#include "OrvInterface.h"
#include "OrvMemory.h"
#include "OrvMeters.h"
#include "OrvProcess.h"
#include "OrvRingRuns.h"
#include "OrvSseLanes.h"

namespace orv {

template <class Format, int kChannels, bool kAllpass, bool kPattern, bool kDoubleFloor>
class NqsStage {
 public:
  using Process = cOrvProcess<2, 1>;
  using Raw = typename Format::Raw;
  static constexpr intptr_t kBytes = sizeof(Raw);

  struct Group {
    __m128 delayed[kChannels];
  };

  NqsStage(Process& process, const BufferStruct* input, const BufferStruct* output)
      : p_(process),
        r_(requantiserLanes<kChannels>(process)),
        inStep_(static_cast<intptr_t>(input->channel[0].stride) * kBytes),
        outStep_(static_cast<intptr_t>(output->channel[0].stride) * kBytes),
        peakIn_(_mm_setr_pd(process.peakIn0, process.peakIn1)),
        peakOut_(_mm_setr_pd(process.peakOut0, process.peakOut1)) {
    for (int c = 0; c < kChannels; ++c) {
      in_[c] = static_cast<const unsigned char*>(input->channel[c].data);
      out_[c] = static_cast<unsigned char*>(output->channel[c].data);
    }
    if constexpr (kPairs) {
      pairedIn_ = isInterleavedPair(input, kBytes);
      pairedOut_ = isInterleavedPair(output, kBytes);
    }
  }

  // The detector peaks: the gained samples' magnitudes (the larger of two,
  // |g1| > |g0| ? |g1| : |g0|), joined by the allpass sections' outputs.
  // Whole groups of four frames in registers, the rest frame by frame.
  ORV_INLINE void peaks(int32_t first, int32_t count, float* peaks) {
    int32_t t = 0;
    if constexpr (kAllpass) {
      t = allpassGroups(first, count, peaks);
    } else {
      const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
      const __m128 gain0 = _mm_set1_ps(p_.inputGain0);
      const __m128 gain1 = _mm_set1_ps(p_.inputGain1);
      for (; t + 4 <= count; t += 4) {
        __m128 m = _mm_and_ps(_mm_mul_ps(samplesOf<4>(0, first + t), gain0), absMask);
        if constexpr (kChannels == 2) {
          m = _mm_max_ps(_mm_and_ps(_mm_mul_ps(samplesOf<4>(kChannels - 1, first + t), gain1), absMask), m);
        }
        _mm_storeu_ps(peaks + t, m);
      }
    }
    for (; t < count; ++t) {
      const intptr_t at = static_cast<intptr_t>(first + t) * inStep_;
      const float in0 = Format::toInternal(load<Raw>(in_[0] + at, 0));
      // OrvStereoIn/OrvMonoIn, the input gain's NaN kept over the sample's.
      const float gained0 = mulKeepingFirstNan(p_.inputGain0, in0);
      float peak = magnitude(gained0);
      if constexpr (kChannels == 2) {
        const float in1 = Format::toInternal(load<Raw>(in_[kChannels - 1] + at, 0));
        const float gained1 = mulKeepingFirstNan(p_.inputGain1, in1);
        if (magnitude(gained1) > peak) {
          peak = magnitude(gained1);
        }
        if constexpr (kAllpass) {
          const float coefficients[3] = {p_.allpassCoef1, p_.allpassCoef2, p_.allpassCoef3};
          for (int section = 0; section < 3; ++section) {
            joinPeak(peak, allpassSection(4 * section, gained0, coefficients[section]));
            joinPeak(peak, allpassSection(4 * section + 2, gained1, coefficients[section]));
          }
        }
      } else if constexpr (kAllpass) {
        const float coefficients[3] = {p_.allpassCoef1, p_.allpassCoef2, p_.allpassCoef3};
        for (int section = 0; section < 3; ++section) {
          joinPeak(peak, allpassSection(4 * section, gained0, coefficients[section]));
        }
      }
      peaks[t] = peak;
    }
  }

  // Channel 0's delayed samples (and channel 1's write and delayed sample).
  template <int kLanes>
  ORV_INLINE Group delays(const RingRun& run, int32_t n, int32_t frame) {
    if constexpr (kLanes == 4) {
      if (pending_.waiting && pending_.done == 0) {
        requantisePending<0, kEarlyFrames>();
      }
    }
    Group g;
    g.delayed[0] = loadCells<kLanes>(run.after[0] - n);
    if constexpr (kChannels == 2) {
      storeCells<kLanes>(run.after[0] - n, samplesOf<kLanes>(kChannels - 1, frame));
      g.delayed[kChannels - 1] = loadCells<kLanes>(run.after[1] - n);
    }
    return g;
  }

  // Channel 0's samples into the tap D cells; the output products
  // (effectiveOutputGain * gain) * delayed sample, four at a time; the
  // requantiser frame by frame in frame order; the writes and the peaks.
  template <int kLanes>
  ORV_INLINE void finish(const RingRun& run, int32_t n, int32_t frame, int32_t /*slot*/, const Group& group,
                         __m128 gains) {
    storeCells<kLanes>(run.tapD - n, samplesOf<kLanes>(0, frame));
    const float outputGains[2] = {p_.effectiveOutputGain0, p_.effectiveOutputGain1};
    __m128 products[kChannels];
    for (int c = 0; c < kChannels; ++c) {
      const __m128 channelGains = _mm_mul_ps(_mm_set1_ps(outputGains[c]), gains);
      products[c] = mulKeepingFirstNan(channelGains, group.delayed[c]);
    }
    if constexpr (kLanes == 4) {
      finishFour(frame, products, group.delayed);
    } else {
      finishOne(frame, products, group.delayed);
    }
  }

  ORV_INLINE void endChunk(int32_t /*base*/, int32_t /*count*/) {}

  // The requantiser's state, its error history after the call's `frames`
  // frames and the peaks back into the process object.
  ORV_INLINE void finish(int32_t frames) {
    completePending();
    static_assert(kPipelineMinFrames >= 8, "the error history is rebuilt from the call's last eight frames");
    storeErrorHistory<kChannels>(r_, errors_, frames);
    storeRequantiserLanes(p_, r_);
    p_.peakIn0 = _mm_cvtsd_f64(peakIn_);
    p_.peakOut0 = _mm_cvtsd_f64(peakOut_);
    if constexpr (kChannels == 2) {
      p_.peakIn1 = _mm_cvtsd_f64(_mm_unpackhi_pd(peakIn_, peakIn_));
      p_.peakOut1 = _mm_cvtsd_f64(_mm_unpackhi_pd(peakOut_, peakOut_));
    }
  }

 private:
  // Interleaved stereo output is written four frames of both channels at once.
  static constexpr bool kPairs = kChannels == 2;

  // A group of four frames dithered but not yet requantised. Its error
  // feedback runs while the next group's gains are computed (half in
  // delays, half in finish), so that the feedback chain has the
  // independent work of another group around it; its writes follow.
  static constexpr int kEarlyFrames = 2;
  struct PendingGroup {
    __m128d dithered[4];
    __m128d x[4];  // the values the random dither's errors are taken against
    __m128i q[4];
    int32_t frame = 0;
    int32_t done = 0;  // its frames requantised so far
    bool waiting = false;
  };

  // Four frames from `frame` on: the products and delayed samples of
  // channel c in vector c, lane i frame i. The group waiting before it is
  // finished first; this one waits in its place.
  ORV_INLINE void finishFour(int32_t frame, const __m128 (&products)[kChannels], const __m128 (&delayed)[kChannels]) {
    completePending();
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    // The products as doubles, lane c channel c (one channel: lane 1 0.0).
    __m128d x[4];
    const __m128 low = _mm_unpacklo_ps(products[0], kChannels == 2 ? products[kChannels - 1] : _mm_setzero_ps());
    const __m128 high = _mm_unpackhi_ps(products[0], kChannels == 2 ? products[kChannels - 1] : _mm_setzero_ps());
    x[0] = _mm_cvtps_pd(low);
    x[1] = _mm_cvtps_pd(_mm_movehl_ps(low, low));
    x[2] = _mm_cvtps_pd(high);
    x[3] = _mm_cvtps_pd(_mm_movehl_ps(high, high));
    ditherFourFrames<kPattern>(r_, x, pending_.dithered);
    if constexpr (!kPattern) {
#pragma GCC unroll 4
      for (int i = 0; i < 4; ++i) {
        pending_.x[i] = x[i];
      }
    }
    pending_.frame = frame;
    pending_.done = 0;
    pending_.waiting = true;
    // The peaks, lane c channel c: maxpd(peak, v) is accumulatePeak's
    // (peak > v ? peak : v, v where either is NaN) without a branch. The
    // input's, frame by frame, as a NaN among them matters.
    __m128d peakIn = peakIn_;
    if constexpr (kChannels == 2) {
      const __m128 in01 = _mm_and_ps(_mm_unpacklo_ps(delayed[0], delayed[kChannels - 1]), absMask);
      const __m128 in23 = _mm_and_ps(_mm_unpackhi_ps(delayed[0], delayed[kChannels - 1]), absMask);
      peakIn = _mm_max_pd(peakIn, _mm_cvtps_pd(in01));
      peakIn = _mm_max_pd(peakIn, _mm_cvtps_pd(_mm_movehl_ps(in01, in01)));
      peakIn = _mm_max_pd(peakIn, _mm_cvtps_pd(in23));
      peakIn = _mm_max_pd(peakIn, _mm_cvtps_pd(_mm_movehl_ps(in23, in23)));
    } else {
      const __m128 in = _mm_and_ps(delayed[0], absMask);
      const __m128d in01 = _mm_cvtps_pd(in);
      const __m128d in23 = _mm_cvtps_pd(_mm_movehl_ps(in, in));
      peakIn = _mm_max_sd(peakIn, in01);
      peakIn = _mm_max_sd(peakIn, _mm_unpackhi_pd(in01, in01));
      peakIn = _mm_max_sd(peakIn, in23);
      peakIn = _mm_max_sd(peakIn, _mm_unpackhi_pd(in23, in23));
    }
    peakIn_ = peakIn;
  }

  // The error feedback and rounding of the waiting group's frames kFirst
  // to kEnd - 1, in frame order, its errors kept for the history.
  template <int kFirst, int kEnd>
  ORV_INLINE void requantisePending() {
    __m128d twoBack = r_.twoBack;
    __m128d oneBack = r_.oneBack;
#pragma GCC unroll 4
    for (int i = kFirst; i < kEnd; ++i) {
      const __m128d ref = kPattern ? pending_.dithered[i] : pending_.x[i];
      pending_.q[i] = shapeAndRound<kDoubleFloor>(r_, pending_.dithered[i], ref, twoBack, oneBack);
      errors_[static_cast<uint32_t>(pending_.frame + i) & 7u] = oneBack;
    }
    r_.twoBack = twoBack;
    r_.oneBack = oneBack;
    pending_.done = kEnd;
  }

  // The waiting group requantised, written and its output peaks taken
  // (they are never NaN, so the largest is taken first).
  ORV_INLINE void completePending() {
    if (pending_.waiting) {
      requantiseRest();
      writePending();
    }
  }

  // The waiting group's frames not yet requantised.
  ORV_INLINE void requantiseRest() {
    if (pending_.done == 0) {
      requantisePending<0, 4>();
    } else {
      requantisePending<kEarlyFrames, 4>();
    }
  }

  // The waiting group's writes and output peaks.
  ORV_INLINE void writePending() {
    pending_.waiting = false;
    const int32_t frame = pending_.frame;
    const __m128i(&q)[4] = pending_.q;
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 largestOut;  // lane c channel c
    if constexpr (kChannels == 2) {
      // Lanes: frame 0 channel 0, frame 0 channel 1, frame 1 channel 0, ...
      const __m128i q01 = _mm_unpacklo_epi64(q[0], q[1]);
      const __m128i q23 = _mm_unpacklo_epi64(q[2], q[3]);
      __m128 out01;
      __m128 out23;
      if constexpr (Format::kIsInt16) {
        const __m128i s01 = int16OfInt24(q01);
        const __m128i s23 = int16OfInt24(q23);
        writeInt16Pairs(frame, _mm_packs_epi32(s01, s23));
        out01 = _mm_cvtepi32_ps(magnitudes(s01));
        out23 = _mm_cvtepi32_ps(magnitudes(s23));
      } else {
        out01 = floatOfInt24(q01);
        out23 = floatOfInt24(q23);
        writeFloatPairs(frame, out01, out23);
        out01 = _mm_and_ps(out01, absMask);
        out23 = _mm_and_ps(out23, absMask);
      }
      const __m128 largest = _mm_max_ps(out01, out23);
      largestOut = _mm_max_ps(largest, _mm_movehl_ps(largest, largest));
    } else {
      const __m128i q0123 = _mm_unpacklo_epi64(_mm_unpacklo_epi32(q[0], q[1]), _mm_unpacklo_epi32(q[2], q[3]));
      __m128 out;
      if constexpr (Format::kIsInt16) {
        const __m128i s = int16OfInt24(q0123);
        storeFourInt16(out_[0] + frame * outStep_, outStep_, _mm_packs_epi32(s, s));
        out = _mm_cvtepi32_ps(magnitudes(s));
      } else {
        out = floatOfInt24(q0123);
        storeFourFloats(out_[0] + frame * outStep_, outStep_, out);
        out = _mm_and_ps(out, absMask);
      }
      const __m128 half = _mm_max_ps(out, _mm_movehl_ps(out, out));
      largestOut = _mm_max_ss(half, _mm_shuffle_ps(half, half, _MM_SHUFFLE(1, 1, 1, 1)));
    }
    peakOut_ = kChannels == 2 ? _mm_max_pd(peakOut_, _mm_cvtps_pd(largestOut))
                              : _mm_max_sd(peakOut_, _mm_cvtps_pd(largestOut));
  }

  // One frame, lane 0 of the vectors.
  ORV_INLINE void finishOne(int32_t frame, const __m128 (&products)[kChannels], const __m128 (&delayed)[kChannels]) {
    completePending();
    const intptr_t at = static_cast<intptr_t>(frame) * outStep_;
    const __m128d x =
        _mm_cvtps_pd(_mm_unpacklo_ps(products[0], kChannels == 2 ? products[kChannels - 1] : _mm_setzero_ps()));
    __m128d error;
    const __m128i q = requantiseFrame<kPattern, kDoubleFloor>(r_, x, error);
    errors_[static_cast<uint32_t>(frame) & 7u] = error;
    const double written0 = Format::write(out_[0] + at, 0, _mm_cvtsi128_si32(q));
    const double in0 = static_cast<double>(magnitude(_mm_cvtss_f32(delayed[0])));
    if constexpr (kChannels == 2) {
      const double written1 = Format::write(out_[kChannels - 1] + at, 0, _mm_cvtsi128_si32(_mm_srli_si128(q, 4)));
      const double in1 = static_cast<double>(magnitude(_mm_cvtss_f32(delayed[kChannels - 1])));
      peakIn_ = _mm_max_pd(peakIn_, _mm_setr_pd(in0, in1));
      peakOut_ = _mm_max_pd(peakOut_, _mm_setr_pd(written0, written1));
    } else {
      peakIn_ = _mm_max_sd(peakIn_, _mm_set_sd(in0));
      peakOut_ = _mm_max_sd(peakOut_, _mm_set_sd(written0));
    }
  }

  // NqsInt16::write's samples of 24-bit values: bits 8 to 23, sign-extended.
  ORV_INLINE static __m128i int16OfInt24(__m128i q) { return _mm_srai_epi32(_mm_slli_epi32(q, 8), 16); }

  ORV_INLINE static __m128i magnitudes(__m128i v) {
    const __m128i sign = _mm_srai_epi32(v, 31);
    return _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
  }

  // NqsFloat32::write's samples of four 24-bit values: q * kFloatOutputFactor
  // in double, rounded to float.
  ORV_INLINE static __m128 floatOfInt24(__m128i q) {
    const __m128d factor = _mm_set1_pd(kFloatOutputFactor);
    const __m128 low = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtepi32_pd(q), factor));
    const __m128 high = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(q, 8)), factor));
    return _mm_movelh_ps(low, high);
  }

  // Four frames of both channels, words alternating channel 0 and 1.
  ORV_INLINE void writeInt16Pairs(int32_t frame, __m128i words) const {
    if (pairedOut_) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out_[0] + frame * outStep_), words);  // may alias
      return;
    }
    const __m128i channel0 =
        _mm_shufflehi_epi16(_mm_shufflelo_epi16(words, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i split = _mm_shuffle_epi32(channel0, _MM_SHUFFLE(3, 1, 2, 0));
    storeFourInt16(out_[0] + frame * outStep_, outStep_, split);
    storeFourInt16(out_[kChannels - 1] + frame * outStep_, outStep_, _mm_srli_si128(split, 8));
  }

  // Four frames of both channels, lanes frame 0 channel 0, frame 0 channel
  // 1, frame 1 channel 0, ... in `first` and frames 2 and 3 in `second`.
  ORV_INLINE void writeFloatPairs(int32_t frame, __m128 first, __m128 second) const {
    unsigned char* at = out_[0] + frame * outStep_;
    if (pairedOut_) {
      _mm_storeu_ps(reinterpret_cast<float*>(at), first);  // an unaligned vector may alias
      _mm_storeu_ps(reinterpret_cast<float*>(at + 16), second);
      return;
    }
    storeFourFloats(at, outStep_, _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0)));
    storeFourFloats(out_[kChannels - 1] + frame * outStep_, outStep_,
                    _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1)));
  }

  // The allpass sections of a frame side by side in the lanes of registers,
  // each lane one section's recursion with its own coefficient: two
  // channels in A = (s0c0, s0c1, s1c0, s1c1) and B = (s2c0, s2c1, s2c0,
  // s2c1), one channel in A = (s0, s1, s2, s2). Lanes that repeat another
  // lane compute the same values and are never stored. Every section is fed
  // the same gained frame, so after a group's first frame the previous
  // inputs of all lanes are the previous frame's gained samples.
  struct AllpassLanes {
    __m128 yA;  // previous outputs
    __m128 yB;
    __m128 xA;  // previous inputs
    __m128 xB;
    __m128 aA;  // coefficients
    __m128 aB;
  };

  ORV_INLINE AllpassLanes loadAllpassLanes() const {
    const float* s = p_.allpassState;
    AllpassLanes l;
    const __m128 a1 = _mm_set1_ps(p_.allpassCoef1);
    const __m128 a2 = _mm_set1_ps(p_.allpassCoef2);
    const __m128 a3 = _mm_set1_ps(p_.allpassCoef3);
    const __m128 s03 = _mm_loadu_ps(s);
    const __m128 s47 = _mm_loadu_ps(s + 4);
    const __m128 s811 = _mm_loadu_ps(s + 8);
    if constexpr (kChannels == 2) {
      l.xA = _mm_shuffle_ps(s03, s47, _MM_SHUFFLE(2, 0, 2, 0));
      l.yA = _mm_shuffle_ps(s03, s47, _MM_SHUFFLE(3, 1, 3, 1));
      l.xB = _mm_shuffle_ps(s811, s811, _MM_SHUFFLE(2, 0, 2, 0));
      l.yB = _mm_shuffle_ps(s811, s811, _MM_SHUFFLE(3, 1, 3, 1));
      l.aA = _mm_movelh_ps(a1, a2);
      l.aB = a3;
    } else {
      const __m128 x01 = _mm_unpacklo_ps(s03, s47);    // (s0, s4, s1, s5)
      const __m128 x23 = _mm_unpacklo_ps(s811, s811);  // (s8, s8, s9, s9)
      l.xA = _mm_movelh_ps(x01, x23);                  // (s0, s4, s8, s8)
      l.yA = _mm_movehl_ps(x23, x01);                  // (s1, s5, s9, s9)
      l.xB = l.xA;
      l.yB = l.yA;
      l.aA = _mm_movelh_ps(_mm_unpacklo_ps(a1, a2), a3);  // (a1, a2, a3, a3)
      l.aB = l.aA;
    }
    return l;
  }

  ORV_INLINE void storeAllpassLanes(const AllpassLanes& l) {
    float* s = p_.allpassState;
    if constexpr (kChannels == 2) {
      _mm_storeu_ps(s, _mm_unpacklo_ps(l.xA, l.yA));
      _mm_storeu_ps(s + 4, _mm_unpackhi_ps(l.xA, l.yA));
      _mm_storeu_ps(s + 8, _mm_unpacklo_ps(l.xB, l.yB));
    } else {
      // Channel 1's elements (2, 3, 6, 7, 10, 11) stay as they are.
      alignas(16) float x[4];
      alignas(16) float y[4];
      _mm_store_ps(x, l.xA);
      _mm_store_ps(y, l.yA);
      for (int section = 0; section < 3; ++section) {
        s[4 * section] = x[section];
        s[4 * section + 1] = y[section];
      }
    }
  }

  // One frame of every section: y = ((g - yPrev) * a) + xPrev lane by lane,
  // as allpassSection; returns the frame's largest output magnitude per
  // lane, NaN outputs left out (0 where all are NaN).
  ORV_INLINE static __m128 allpassFrame(AllpassLanes& l, __m128 g, __m128 xA, __m128 xB) {
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    l.yA = addKeepingFirstNan(mulKeepingFirstNan(_mm_sub_ps(g, l.yA), l.aA), xA);
    // maxps(m, q) is q where m is NaN: joinPeak's m > q ? m : q.
    __m128 q = _mm_max_ps(_mm_and_ps(l.yA, absMask), _mm_setzero_ps());
    if constexpr (kChannels == 2) {
      l.yB = addKeepingFirstNan(mulKeepingFirstNan(_mm_sub_ps(g, l.yB), l.aB), xB);
      q = _mm_max_ps(_mm_and_ps(l.yB, absMask), q);
    }
    return q;
  }

  // Lane i: the largest lane of q_i (no lane NaN).
  ORV_INLINE static __m128 largestLanes(__m128 q0, __m128 q1, __m128 q2, __m128 q3) {
    const __m128 r01 = _mm_max_ps(_mm_unpacklo_ps(q0, q1), _mm_unpackhi_ps(q0, q1));
    const __m128 r23 = _mm_max_ps(_mm_unpacklo_ps(q2, q3), _mm_unpackhi_ps(q2, q3));
    return _mm_max_ps(_mm_movelh_ps(r01, r23), _mm_movehl_ps(r23, r01));
  }

  // Four frames from `t` with the allpass detector. The literal peak
  // (|g0|, then each m joined by m > peak ? m : peak) is the NaN |g0|
  // where |g0| is NaN and otherwise the largest of |g0|, |g1| and the
  // non-NaN outputs, so it is maxps(largest output, maxps(|g1|, |g0|)).
  // The previous inputs of the group's first frame are xA and xB; those
  // of the next group's all lanes are the group's last frame in l.xA.
  ORV_INLINE void allpassGroup(AllpassLanes& l, int32_t first, int32_t t, float* peaks, __m128 xA, __m128 xB) {
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    // OrvStereoIn/OrvMonoIn, the input gain's NaN kept over the sample's.
    const __m128 g0 = mulKeepingFirstNan(_mm_set1_ps(p_.inputGain0), samplesOf<4>(0, first + t));
    __m128 start = _mm_and_ps(g0, absMask);
    __m128 f0, f1, f2, f3;  // frame i's gained samples in every lane of its sections
    if constexpr (kChannels == 2) {
      const __m128 g1 = mulKeepingFirstNan(_mm_set1_ps(p_.inputGain1), samplesOf<4>(kChannels - 1, first + t));
      start = _mm_max_ps(_mm_and_ps(g1, absMask), start);
      const __m128 lo = _mm_unpacklo_ps(g0, g1);
      const __m128 hi = _mm_unpackhi_ps(g0, g1);
      f0 = _mm_movelh_ps(lo, lo);
      f1 = _mm_movehl_ps(lo, lo);
      f2 = _mm_movelh_ps(hi, hi);
      f3 = _mm_movehl_ps(hi, hi);
    } else {
      f0 = _mm_shuffle_ps(g0, g0, _MM_SHUFFLE(0, 0, 0, 0));
      f1 = _mm_shuffle_ps(g0, g0, _MM_SHUFFLE(1, 1, 1, 1));
      f2 = _mm_shuffle_ps(g0, g0, _MM_SHUFFLE(2, 2, 2, 2));
      f3 = _mm_shuffle_ps(g0, g0, _MM_SHUFFLE(3, 3, 3, 3));
    }
    const __m128 q0 = allpassFrame(l, f0, xA, xB);
    const __m128 q1 = allpassFrame(l, f1, f0, f0);
    const __m128 q2 = allpassFrame(l, f2, f1, f1);
    const __m128 q3 = allpassFrame(l, f3, f2, f2);
    l.xA = f3;
    _mm_storeu_ps(peaks + t, _mm_max_ps(largestLanes(q0, q1, q2, q3), start));
  }

  // The whole groups of four frames of a chunk; returns the frames done.
  ORV_INLINE int32_t allpassGroups(int32_t first, int32_t count, float* peaks) {
    if (count < 4) {
      return 0;
    }
    AllpassLanes l = loadAllpassLanes();
    allpassGroup(l, first, 0, peaks, l.xA, l.xB);
    int32_t t = 4;
    for (; t + 4 <= count; t += 4) {
      allpassGroup(l, first, t, peaks, l.xA, l.xA);
    }
    l.xB = l.xA;
    storeAllpassLanes(l);
    return t;
  }

  // runAllpassSection of cOrvProcess: y = ((g - yPrev) * a) + xPrev. Where
  // two operands are NaN the one kept is the one the literal build's code
  // keeps (pinned, as the compiler may swap the operands).
  ORV_INLINE float allpassSection(int element, float g, float a) {
    const float difference = g - p_.allpassState[element + 1];
    const float scaled = mulKeepingFirstNan(difference, a);
    const float y = addKeepingFirstNan(scaled, p_.allpassState[element]);
    p_.allpassState[element] = g;
    p_.allpassState[element + 1] = y;
    return y;
  }

  ORV_INLINE static void joinPeak(float& peak, float y) {
    const float m = magnitude(y);
    if (m > peak) {
      peak = m;
    }
  }

  // Samples at the 24-bit scale, as Format::toInternal: float samples
  // times 2^23, 16-bit ones shifted by 8 bits (exactly the sample times 256).
  template <int kLanes>
  ORV_INLINE static __m128 internal(const unsigned char* at, intptr_t step) {
    if constexpr (Format::kIsInt16) {
      const __m128 x = kLanes == 4 ? loadFourInt16(at, step) : loadInt16Sample(at);
      return _mm_mul_ps(x, _mm_set1_ps(256.0f));
    } else {
      const __m128 x = kLanes == 4 ? loadFourFloats(at, step) : loadLane(at);
      return _mm_mul_ps(x, _mm_set1_ps(8388608.0f));
    }
  }

  // Channel c's samples of kLanes frames from `frame` on at the 24-bit
  // scale, lane i frame i; four frames of interleaved stereo are read for
  // both channels at once (float samples moved as bits until the scaling).
  template <int kLanes>
  ORV_INLINE __m128 samplesOf(int c, int32_t frame) const {
    if constexpr (kChannels == 2 && kLanes == 4) {
      if (pairedIn_) {
        const unsigned char* at = in_[0] + static_cast<intptr_t>(frame) * inStep_;
        if constexpr (Format::kIsInt16) {
          const __m128i pairs = loadFourPairs(at);
          return _mm_mul_ps(c == 0 ? firstOfPairs(pairs) : secondOfPairs(pairs), _mm_set1_ps(256.0f));
        } else {
          const __m128 low = _mm_loadu_ps(reinterpret_cast<const float*>(at));  // an unaligned vector may alias
          const __m128 high = _mm_loadu_ps(reinterpret_cast<const float*>(at + 16));
          const __m128 x = c == 0 ? _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0))
                                  : _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
          return _mm_mul_ps(x, _mm_set1_ps(8388608.0f));
        }
      }
    }
    return internal<kLanes>(in_[c] + static_cast<intptr_t>(frame) * inStep_, inStep_);
  }

  Process& p_;
  RequantiserLanes r_;
  const unsigned char* in_[kChannels];
  unsigned char* out_[kChannels];
  intptr_t inStep_;
  intptr_t outStep_;
  __m128d peakIn_;  // the peaks, lane c channel c
  __m128d peakOut_;
  bool pairedIn_ = false;
  bool pairedOut_ = false;
  __m128d errors_[8];  // frame f's errors in errors_[f % 8], for the history
  PendingGroup pending_;
};

// True when the fast kernel serves an OrvNQSproc call (its ring geometry
// already checked safe): required geometry with two delay lines, the
// kernel's look-aheads and frame counts, a layout it serves, and an error
// history apart from the ring and the samples.
template <class Format>
ORV_INLINE bool fastNqsServes(const cOrvProcess<2, 1>& p, const BufferStruct* input, const BufferStruct* output,
                              int32_t channels, int32_t frames) {
  if (frames <= 0) {
    return false;
  }
  constexpr int32_t kBytes = static_cast<int32_t>(sizeof(typename Format::Raw));
  const FrameCells cells = frameCells(p);
  return fastKernelServes(cells, p.lookahead, frames) && hasRequiredGeometry(cells, p, 2) &&
         fastLayoutServes(input, output, channels, frames, p.ring, p.ringSize, kBytes) &&
         bytesApart(p.errorHistory, 8 * sizeof(double), input, output, channels, frames, p.ring, p.ringSize, kBytes);
}

// One variant of the stage, in a function of its own. With all 32 inlined
// into the entry point, that one function grew too large for the
// compiler's alias analysis, above all under the sanitizers.
template <class Format, int kChannels, bool kAllpass, bool kPattern, bool kDoubleFloor>
__attribute__((noinline)) void runFastNqsVariant(cOrvProcess<2, 1>& p, const BufferStruct* input,
                                                 const BufferStruct* output, int32_t frames) {
  NqsStage<Format, kChannels, kAllpass, kPattern, kDoubleFloor> stage(p, input, output);
  runFastKernel(p, stage, frames, frameCells(p), 2);
  stage.finish(frames);
}

template <class Format, int kChannels, bool kAllpass>
ORV_INLINE void runFastNqs(cOrvProcess<2, 1>& p, const BufferStruct* input, const BufferStruct* output,
                           int32_t frames) {
  const bool doubleFloor = doubleFloorServes(p.outputMask);
  if (p.ditherMode == 0) {
    doubleFloor ? runFastNqsVariant<Format, kChannels, kAllpass, false, true>(p, input, output, frames)
                : runFastNqsVariant<Format, kChannels, kAllpass, false, false>(p, input, output, frames);
  } else {
    doubleFloor ? runFastNqsVariant<Format, kChannels, kAllpass, true, true>(p, input, output, frames)
                : runFastNqsVariant<Format, kChannels, kAllpass, true, false>(p, input, output, frames);
  }
}

// runFastNqs for the call's channel count and detector.
template <class Format>
ORV_INLINE void runFastNqs(cOrvProcess<2, 1>& p, bool twoChannels, bool allpass, const BufferStruct* input,
                           const BufferStruct* output, int32_t frames) {
  if (twoChannels) {
    allpass ? runFastNqs<Format, 2, true>(p, input, output, frames)
            : runFastNqs<Format, 2, false>(p, input, output, frames);
  } else {
    allpass ? runFastNqs<Format, 1, true>(p, input, output, frames)
            : runFastNqs<Format, 1, false>(p, input, output, frames);
  }
}

}  // namespace orv
#endif
