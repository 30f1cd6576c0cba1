// The layouts of stereo float buffers that the SSE2 two-channel paths
// take, the check that decides whether their outputs may be written late,
// and their sample-side helpers (targets of interleaved frames, peaks).
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "OrvChannelLimiterLocals.h"
#include "OrvGainComputerSse.h"
#include "OrvMeters.h"
#include "OrvSseLanes.h"

namespace orv {

// True when channel 1 of the buffer keeps a fixed distance from channel 0
// (both channels step alike), as in interleaved stereo.
ORV_INLINE bool channelsStepTogether(const BufferStruct* buffer) {
  return buffer->channel[0].stride == buffer->channel[1].stride;
}

// Interleaved stereo: channel 1 one float after channel 0, both stepping by two.
ORV_INLINE bool isInterleavedStereo(const BufferStruct* b) {
  return b->channel[0].stride == 2 && b->channel[1].stride == 2 &&
         reinterpret_cast<uintptr_t>(b->channel[1].data) == reinterpret_cast<uintptr_t>(b->channel[0].data) + 4;
}

// The distance in bytes from channel 0's first sample to channel 1's,
// taken on the addresses: the channels may lie in unrelated arrays.
ORV_INLINE intptr_t channelDistance(const BufferStruct* b) {
  return static_cast<intptr_t>(reinterpret_cast<uintptr_t>(b->channel[1].data) -
                               reinterpret_cast<uintptr_t>(b->channel[0].data));
}

// True when every output sample of a block may be written after the
// input and ring cells of up to `frames` later frames, and input samples
// may be read before the ring cells of earlier frames, without changing
// anything: no input or output sample lies in the ring and no output
// sample lies over an input sample of a later frame of the block (in
// place, on the same sample, is fine).
ORV_INLINE bool outputMayBeWrittenLate(const BufferStruct* input, const BufferStruct* output, int32_t frames,
                                       const ChannelLimiter& s) {
  const int64_t step = int64_t{input->channel[0].stride} * 4;
  if (step == 0 || output->channel[0].stride != input->channel[0].stride ||
      input->channel[1].stride != input->channel[0].stride || output->channel[1].stride != input->channel[0].stride) {
    return false;
  }
  const auto address = [](const void* p) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p)); };
  const int64_t ringBegin = address(s.ring);
  const int64_t ringEnd = ringBegin + int64_t{s.ringSize} * 4;
  const int64_t span = (int64_t{frames} - 1) * step;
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
      // The input samples of frames 1 .. frames - 1 lie from laterLow to
      // laterHigh: an output more than 3 bytes outside meets none of them
      // (the common case, separate buffers, needs no division then).
      const int64_t later = address(input->channel[i].data);
      const int64_t laterLow = later + (step > 0 ? step : span);
      const int64_t laterHigh = later + (step > 0 ? span : step);
      if (frames < 2 || out <= laterLow - 4 || out >= laterHigh + 4) {
        continue;
      }
      // Output sample n meets input sample n + k when the distance is k steps, within 4 bytes.
      const int64_t distance = out - later;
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

// The targets of four interleaved stereo frames (eight samples from
// `frames` on), lane i frame i: the larger magnitude, |x1| > |x0| ? |x1| :
// |x0|, then targetsSse.
ORV_INLINE __m128 interleavedTargets(const float* frames, __m128 absMask, __m128 threshold, __m128 negThreshold) {
  const __m128 low = _mm_and_ps(_mm_loadu_ps(frames), absMask);  // an unaligned vector may alias
  const __m128 high = _mm_and_ps(_mm_loadu_ps(frames + 4), absMask);
  const __m128 m0 = _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 m1 = _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
  return targetsSse(_mm_max_ps(m1, m0), threshold, negThreshold);
}

// The four peaks in0, in1, out0, out1 kept as floats in `lanes`, widened
// (which keeps every comparison made on them).
ORV_INLINE void storePeaks(Peaks& peaks, __m128 lanes) {
  alignas(16) float floats[4];
  _mm_store_ps(floats, lanes);
  peaks.in0 = static_cast<double>(floats[0]);
  peaks.in1 = static_cast<double>(floats[1]);
  peaks.out0 = static_cast<double>(floats[2]);
  peaks.out1 = static_cast<double>(floats[3]);
}

}  // namespace orv
#endif
