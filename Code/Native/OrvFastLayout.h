// The call layouts that the chunked fast paths serve: every channel of
// input and output stepping alike, and outputs that may be written after
// the inputs and ring cells of later frames of the same chunk.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "OrvInterface.h"
#include "OrvMemory.h"

namespace orv {

// True when `channels` channels of input and output step by one stride,
// not 0, and no output sample of the block lies in the ring or over an
// input sample of a later frame of the block, nor any input sample in the
// ring (in place, on the same sample, is fine). `frames` is at least 1.
ORV_INLINE bool fastLayoutServes(const BufferStruct* input, const BufferStruct* output, int32_t channels,
                                 int32_t frames, const void* ring, int32_t ringSize, int32_t sampleBytes) {
  const int32_t stride = input->channel[0].stride;
  for (int32_t c = 0; c < channels; ++c) {
    if (input->channel[c].stride != stride || output->channel[c].stride != stride) {
      return false;
    }
  }
  if (stride == 0) {
    return false;
  }
  const int64_t step = int64_t{stride} * sampleBytes;
  const auto address = [](const void* p) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p)); };
  const int64_t ringBegin = address(ring);
  const int64_t ringEnd = ringBegin + int64_t{ringSize} * 4;
  const int64_t span = (int64_t{frames} - 1) * step;
  const auto meetsRing = [&](int64_t first) {
    const int64_t low = span < 0 ? first + span : first;
    const int64_t high = (span < 0 ? first : first + span) + sampleBytes;
    return low < ringEnd && ringBegin < high;
  };
  for (int32_t c = 0; c < channels; ++c) {
    const int64_t out = address(output->channel[c].data);
    if (meetsRing(address(input->channel[c].data)) || meetsRing(out)) {
      return false;
    }
    for (int32_t i = 0; i < channels; ++i) {
      // The input samples of frames 1 .. frames - 1 lie from laterLow to
      // laterHigh: an output a sample or more outside meets none of them
      // (the common case, separate buffers, needs no division then).
      const int64_t later = address(input->channel[i].data);
      const int64_t laterLow = later + (step > 0 ? step : span);
      const int64_t laterHigh = later + (step > 0 ? span : step);
      if (frames < 2 || out <= laterLow - sampleBytes || out >= laterHigh + sampleBytes) {
        continue;
      }
      // Output sample n meets input sample n + k (k >= 1) when the distance
      // is k steps, within one sample.
      const int64_t distance = out - later;
      const int64_t k = distance / step;
      for (int64_t near = k - 1; near <= k + 1; ++near) {
        const int64_t off = distance - near * step;
        if (near >= 1 && near < frames && off > -sampleBytes && off < sampleBytes) {
          return false;
        }
      }
    }
  }
  return true;
}

// True when both channels of `b` lie interleaved in one buffer, channel 0
// first, samples of `sampleBytes` bytes.
ORV_INLINE bool isInterleavedPair(const BufferStruct* b, int32_t sampleBytes) {
  return b->channel[0].stride == 2 && b->channel[1].stride == 2 &&
         static_cast<const unsigned char*>(b->channel[1].data) ==
             static_cast<const unsigned char*>(b->channel[0].data) + sampleBytes;
}

// True when `bytes` bytes from `p` meet neither the ring nor any sample of
// the block's `channels` channels (the strides as fastLayoutServes takes
// them). `frames` is at least 1.
ORV_INLINE bool bytesApart(const void* p, int64_t bytes, const BufferStruct* input, const BufferStruct* output,
                           int32_t channels, int32_t frames, const void* ring, int32_t ringSize, int32_t sampleBytes) {
  const auto address = [](const void* a) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(a)); };
  const int64_t begin = address(p);
  const int64_t end = begin + bytes;
  const auto meets = [&](int64_t low, int64_t high) { return low < end && begin < high; };
  if (meets(address(ring), address(ring) + int64_t{ringSize} * 4)) {
    return false;
  }
  for (int32_t c = 0; c < channels; ++c) {
    for (const BufferStruct* b : {input, output}) {
      const int64_t first = address(b->channel[c].data);
      const int64_t span = int64_t{frames - 1} * b->channel[c].stride * sampleBytes;
      const int64_t low = span < 0 ? first + span : first;
      const int64_t high = (span < 0 ? first : first + span) + sampleBytes;
      if (meets(low, high)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace orv
