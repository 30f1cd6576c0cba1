// The choice between the literal loops of OrvCHSproc/OrvCHMproc limiting
// and the fast paths of the shared gain kernel, made per call: a fast path
// runs where the build has it (OrvFastPathSwitch.h) and the call's ring
// geometry, layout, look-ahead and frame count are ones it serves; two-
// channel float OrvCHSproc keeps its own paths.
#pragma once

#include <cstdint>

#include "OrvChannelLimiterState.h"
#include "OrvFastPathSwitch.h"
#include "OrvInterface.h"
#if ORV_FAST_KERNEL
#include "OrvFastLimiterStage.h"
#endif

namespace orv {

// OrvCHSproc: returns true when a fast path ran the call's frames.
template <class Format>
ORV_INLINE bool runFastChs(const BufferStruct* input, const BufferStruct* output, int32_t frames, ChannelLimiter& s,
                           float gain, Peaks& peaks, bool twoChannels) {
#if ORV_FAST_KERNEL
  if (!twoChannels) {
    return runFastLimiter<Format, 1>(input, output, frames, s, gain, peaks, 2);
  }
  if constexpr (Format::kIsInt16) {
    return runFastLimiter<Format, 2>(input, output, frames, s, gain, peaks, 2);
  }
#else
  (void)input, (void)output, (void)frames, (void)s, (void)gain, (void)peaks, (void)twoChannels;
#endif
  return false;
}

// OrvCHMproc's limiter (one channel, one delay line).
template <class Format>
ORV_INLINE bool runFastChm(const BufferStruct* input, const BufferStruct* output, int32_t frames, ChannelLimiter& s,
                           float gain, Peaks& peaks) {
#if ORV_FAST_KERNEL
  return runFastLimiter<Format, 1>(input, output, frames, s, gain, peaks, 1);
#else
  (void)input, (void)output, (void)frames, (void)s, (void)gain, (void)peaks;
  return false;
#endif
}

}  // namespace orv
