// The literal frame loops of OrvCHSproc and OrvCHMproc: one frame at a
// time, every step as the gain computer and the output rule state it.
// Every coefficient word, state word and the ring live in locals for the
// call (ChannelLimiter). The fast paths are checked against these loops.
//
// Glossary: x0/x1 input samples, pk detector peak, g smoothed negated gain,
// G = g * effectiveOutputGain, d0/d1 delayed samples, o0/o1 output products.
#pragma once

#include <cstdint>

#include "OrvChannelLimiterLocals.h"
#include "OrvGainComputer.h"
#include "OrvInterface.h"
#include "OrvMemory.h"
#include "OrvMeters.h"
#include "OrvSampleFormats.h"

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

}  // namespace orv
