// OrvCHSproc and OrvCHMproc: look-ahead limiters at the buffers' own scale.
//
// A call loads the coefficient and state words into locals
// (ChannelLimiter), runs its frames through the dispatcher (a fast path
// or the literal loop, OrvFastPaths.h), updates the meters and writes the
// state words back once at the end. The frame loops of each format and
// channel count are separate instantiations, so no frame tests them.
#pragma once

#include <cstdint>

#include "OrvChannelLimiterLocals.h"
#include "OrvChannelLimiterLoops.h"
#include "OrvFastPaths.h"
#include "OrvGainComputer.h"
#include "OrvInterface.h"
#include "OrvMemory.h"
#include "OrvMeters.h"
#include "OrvSampleFormats.h"

namespace orv {

// Brings the peaks of 16-bit data to the scale of float data before they reach the meters: 16384
// times 2^-15 is 0.5.
ORV_INLINE void scalePeaks(Peaks& peaks, double factor) {
  peaks.in0 = peaks.in0 * factor;
  peaks.in1 = peaks.in1 * factor;
  peaks.out0 = peaks.out0 * factor;
  peaks.out1 = peaks.out1 * factor;
}

// Meter words: level/hold pairs as floats.
ORV_INLINE void updateMeterWords(void* states, int32_t levelWord, double blockPeak, double blockDecay) {
  // The hold word must directly follow its level word in the state block, as only the level's
  // index is passed in.
  float level = load<float>(states, levelWord);
  float hold = load<float>(states, levelWord + 1);
  updateMeter(level, hold, blockPeak, blockDecay);
  store<float>(states, levelWord, level);
  store<float>(states, levelWord + 1, hold);
}

// The full frame count is reported before anything is checked, so the host sees every frame as
// done even when the format or the ring geometry keeps the loops from running.
inline void processChs(const BufferStruct* input, int32_t channels, int32_t frames, const BufferStruct* output,
                       int32_t* framesDone, const void* coefs, void* states, const ExternStruct* ext) {
  *framesDone = frames;
  const ChannelCoefficients c = loadChannelCoefficients(coefs, frames);
  ChannelLimiter s = loadChannelLimiter(c, states, ext);
  // Any count other than 1 takes the stereo path, so channel 1 of both buffers must then be valid.
  const bool twoChannels = channels != 1;
  // Channel 0's input format decides for all channels and for the output.
  const int32_t format = input->channel[0].format;
  // Checked before the first frame, with the position loaded from the state. If it fails, the ring
  // and the output are left untouched.
  const bool safe = ringGeometryIsSafe(c.ringSize, s.ringPos, c.rampLength, c.flatLength, c.lookahead);
  Peaks peaks;
  if (safe && format == kFormatInt16) {
    // 16-bit samples are converted to float without scaling, so the threshold moves to their range
    // instead: 0.5 becomes 16384.
    s.threshold = c.threshold * 32768.0f;
    runChsFrames<Int16Samples>(input, output, twoChannels, frames, s, c.effectiveOutputGain, peaks);
    scalePeaks(peaks, kInt16PeakScale);
  } else if (safe && format == kFormatFloat32) {
    runChsFrames<Float32Samples>(input, output, twoChannels, frames, s, c.effectiveOutputGain, peaks);
  }
  // The meters are updated even if no frame ran; the peaks are then still zero.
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
  // Set only where the limiter ran, so the pass-through never rewrites the limiter's state words.
  bool limited = false;
  if (channels == 1) {
    // Only this branch needs the check, because the pass-through does not touch the ring.
    const bool safe = ringGeometryIsSafe(c.ringSize, s.ringPos, c.rampLength, c.flatLength, c.lookahead);
    if (safe && format == kFormatInt16) {
      s.threshold = c.threshold * 32768.0f;
      runChmFrames<Int16Samples>(input, output, frames, s, c.effectiveOutputGain, peaks);
      scalePeaks(peaks, kInt16PeakScale);
      limited = true;
    } else if (safe && format == kFormatFloat32) {
      runChmFrames<Float32Samples>(input, output, frames, s, c.effectiveOutputGain, peaks);
      limited = true;
    }
  } else if (format == kFormatInt16) {
    // Reads and writes channels 0 and 1 whatever the count is, and applies no gain or delay.
    runPassThroughLoop<Int16Samples>(input, output, frames, peaks);
    scalePeaks(peaks, kInt16PeakScale);
  } else if (format == kFormatFloat32) {
    runPassThroughLoop<Float32Samples>(input, output, frames, peaks);
  }
  // Only channel 0 is metered here, in the pass-through too.
  updateMeterWords(states, kChmStateLevelIn0, peaks.in0, c.blockDecay);
  updateMeterWords(states, kChmStateLevelOut0, peaks.out0, c.blockDecay);
  if (limited && frames > 0) {
    storeChannelLimiter(s, states);
  }
}

}  // namespace orv
