// The one place that chooses how a limiting call's frames run: a fast
// path where the call's ring geometry, buffer layout and frame count allow
// it, else the literal frame loop. In the check build every fast-path call
// is also run through the literal loop and compared (OrvFastPathCheck.h).
//
//   OrvCHSproc, two channels, float, required ring geometry, both buffers'
//   channels stepping together, frames > 0:
//     interleaved, look-ahead >= 4, frames >= 64 and >= the window, outputs
//     that may be written late          -> the pipeline (32-bit x86, GCC)
//     interleaved otherwise             -> in runs, interleaved
//     otherwise                         -> in runs, planar
//   everything else                     -> the literal loop
#pragma once

#include <cstdint>

#include "OrvChannelLimiterLocals.h"
#include "OrvChannelLimiterLoops.h"
#include "OrvFastPathCheck.h"
#include "OrvFastPathConfig.h"
#include "OrvInterface.h"
#include "OrvMeters.h"
#include "OrvSampleFormats.h"

#if ORV_SSE2_PATHS
#include "OrvChsStereoInRuns.h"
#include "OrvRingRuns.h"
#include "OrvStereoLayout.h"
#endif
#if ORV_PIPELINE_PATH
#include "OrvChsStereoPipeline.h"
#endif

namespace orv {

#if ORV_SSE2_PATHS
// The path of an OrvCHSproc float call; `cells` are the ring's frame cells.
inline FramePath chsStereoFloatPath(const BufferStruct* input, const BufferStruct* output, int32_t frames,
                                    const ChannelLimiter& s, const FrameCells& cells) {
  if (frames <= 0 || !hasRequiredGeometry(cells, s, 2) || !channelsStepTogether(input) ||
      !channelsStepTogether(output)) {
    return FramePath::kLiteral;
  }
  const bool interleaved = isInterleavedStereo(input) && isInterleavedStereo(output);
#if ORV_PIPELINE_PATH
  if (interleaved && pipelineMayRun(input, output, frames, s, cells)) {
    return FramePath::kChsStereoFloatPipeline;
  }
#endif
  return interleaved ? FramePath::kChsStereoFloatInRunsInterleaved : FramePath::kChsStereoFloatInRunsPlanar;
}

inline void runChsStereoFloatPath(FramePath path, const BufferStruct* input, const BufferStruct* output, int32_t frames,
                                  ChannelLimiter& s, float gain, Peaks& peaks, const FrameCells& cells) {
  switch (path) {
#if ORV_PIPELINE_PATH
    case FramePath::kChsStereoFloatPipeline:
      return runChsStereoFloatPipeline(input, output, frames, s, gain, peaks, cells);
#endif
    case FramePath::kChsStereoFloatInRunsInterleaved:
      return runChsStereoFloatInRunsLayout<true>(input, output, frames, s, gain, peaks, cells);
    default:
      return runChsStereoFloatInRunsLayout<false>(input, output, frames, s, gain, peaks, cells);
  }
}
#endif

#if ORV_CHECK_FAST_PATHS
// What an OrvCHSproc/OrvCHMproc call carries out of its frames.
struct ChannelCallState {
  ChannelLimiter s;
  Peaks peaks;
};

inline void compareStates(FramePath path, const ChannelCallState& fast, const ChannelCallState& literal) {
  compareBits(path, "ringPos", fast.s.ringPos, literal.s.ringPos);
  compareBits(path, "releaseState", fast.s.releaseState, literal.s.releaseState);
  compareBits(path, "sumPrev1", fast.s.sumPrev1, literal.s.sumPrev1);
  compareBits(path, "sumPrev2", fast.s.sumPrev2, literal.s.sumPrev2);
  compareBits(path, "gainMeter", fast.s.gainMeter, literal.s.gainMeter);
  compareBits(path, "input peak 0", fast.peaks.in0, literal.peaks.in0);
  compareBits(path, "input peak 1", fast.peaks.in1, literal.peaks.in1);
  compareBits(path, "output peak 0", fast.peaks.out0, literal.peaks.out0);
  compareBits(path, "output peak 1", fast.peaks.out1, literal.peaks.out1);
}

// The host memory of a call's samples on `channels` channels and its ring.
template <class Format>
struct ChannelCallSpans {
  HostSpan spans[5];
  int count = 0;
  ChannelCallSpans(const BufferStruct* input, const BufferStruct* output, int channels, int32_t frames,
                   const ChannelLimiter& s) {
    constexpr int32_t bytes = static_cast<int32_t>(sizeof(typename Format::Raw));
    static const char* const kNames[2][2] = {{"input samples of channel 0", "input samples of channel 1"},
                                             {"output samples of channel 0", "output samples of channel 1"}};
    spans[count++] = {"ring cells", reinterpret_cast<unsigned char*>(s.ring), s.ringSize, 4, 4};
    for (int c = 0; c < channels; ++c) {
      spans[count++] = {kNames[0][c], static_cast<unsigned char*>(const_cast<void*>(input->channel[c].data)), frames,
                        static_cast<intptr_t>(input->channel[c].stride) * bytes, bytes};
      spans[count++] = {kNames[1][c], static_cast<unsigned char*>(output->channel[c].data), frames,
                        static_cast<intptr_t>(output->channel[c].stride) * bytes, bytes};
    }
  }
};
#endif

// Runs `fast` for a call that takes a fast path, in the check build
// against `literal`.
template <class Format, class Fast, class Literal>
ORV_INLINE void runChannelFastPath(FramePath path, const BufferStruct* input, const BufferStruct* output, int channels,
                                   int32_t frames, ChannelLimiter& s, Peaks& peaks, Fast fast, Literal literal) {
#if ORV_CHECK_FAST_PATHS
  const ChannelCallSpans<Format> spans(input, output, channels, frames, s);
  ChannelCallState state{s, peaks};
  runCheckedFramePath(
      path, spans.spans, spans.count, state, [&](ChannelCallState& f) { fast(f.s, f.peaks); },
      [&](ChannelCallState& l) { literal(l.s, l.peaks); });
  s = state.s;
  peaks = state.peaks;
#else
  (void)path, (void)input, (void)output, (void)channels, (void)frames, (void)literal;
  fast(s, peaks);
#endif
}

// The frames of an OrvCHSproc call.
template <class Format>
ORV_INLINE void runChsFrames(const BufferStruct* input, const BufferStruct* output, bool twoChannels, int32_t frames,
                             ChannelLimiter& s, float gain, Peaks& peaks) {
#if ORV_SSE2_PATHS
  if constexpr (!Format::kIsInt16) {
    if (twoChannels && frames > 0) {
      const FrameCells cells = frameCells(s);
      const FramePath path = chsStereoFloatPath(input, output, frames, s, cells);
      if (path != FramePath::kLiteral) {
        runChannelFastPath<Format>(
            path, input, output, 2, frames, s, peaks,
            [&](ChannelLimiter& fs, Peaks& fp) {
              runChsStereoFloatPath(path, input, output, frames, fs, gain, fp, cells);
            },
            [&](ChannelLimiter& ls, Peaks& lp) { runChsLoop<true, Format>(input, output, frames, ls, gain, lp); });
        return;
      }
    }
  }
#endif
#if ORV_CHECK_FAST_PATHS
  countFramePath(FramePath::kLiteral);
#endif
  if (twoChannels) {
    runChsLoop<true, Format>(input, output, frames, s, gain, peaks);
  } else {
    runChsLoop<false, Format>(input, output, frames, s, gain, peaks);
  }
}

// The frames of an OrvCHMproc limiting call.
template <class Format>
ORV_INLINE void runChmFrames(const BufferStruct* input, const BufferStruct* output, int32_t frames, ChannelLimiter& s,
                             float gain, Peaks& peaks) {
#if ORV_CHECK_FAST_PATHS
  countFramePath(FramePath::kLiteral);
#endif
  runChmLoop<Format>(input, output, frames, s, gain, peaks);
}

}  // namespace orv
