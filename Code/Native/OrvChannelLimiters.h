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

#include <cstdint>

#include "OrvChannelLimiterState.h"
#include "OrvChsStereoSse.h"
#include "OrvFastLimiters.h"
#include "OrvGainComputer.h"
#include "OrvInterface.h"
#include "OrvMemory.h"
#include "OrvMeters.h"

namespace orv {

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
    if (runFastChs<Int16Samples>(input, output, frames, s, c.effectiveOutputGain, peaks, twoChannels)) {
    } else if (twoChannels) {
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
    if (ran || runFastChs<Float32Samples>(input, output, frames, s, c.effectiveOutputGain, peaks, twoChannels)) {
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
      if (!runFastChm<Int16Samples>(input, output, frames, s, c.effectiveOutputGain, peaks)) {
        runChmLoop<Int16Samples>(input, output, frames, s, c.effectiveOutputGain, peaks);
      }
      scalePeaks(peaks, kInt16PeakScale);
      limited = true;
    } else if (safe && format == kFormatFloat32) {
      if (!runFastChm<Float32Samples>(input, output, frames, s, c.effectiveOutputGain, peaks)) {
        runChmLoop<Float32Samples>(input, output, frames, s, c.effectiveOutputGain, peaks);
      }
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
