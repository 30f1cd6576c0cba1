// The sample formats of OrvNQSproc at the 24-bit scale and the
// normalisation of its block peaks to full-scale units.
#pragma once

#include <cstdint>

#include "OrvMemory.h"
#include "OrvProcess.h"

namespace orv {

using NqsProcess = cOrvProcess<2, 1>;

constexpr float kInt24Scale = 8388608.0f;                   // 2^23: full scale at the 24-bit scale
constexpr double kFloatOutputFactor = 1.19209289551e-07;    // slightly above 2^-23
constexpr double kInt24PeakScale = 1.1920928955078125e-07;  // 2^-23
constexpr double kStereoInt16InputPeakDivisor = 8388607.0;
constexpr double kInt16OutputPeakScale = 3.0517578125e-05;  // 2^-15

// 16-bit samples move between the 16-bit and the 24-bit scale by 8-bit shifts.
struct NqsInt16 {
  using Raw = int16_t;
  static constexpr bool kIsInt16 = true;
  ORV_INLINE static float toInternal(Raw raw) {
    const uint32_t shifted = static_cast<uint32_t>(static_cast<int32_t>(raw)) << 8;
    return static_cast<float>(static_cast<int32_t>(shifted));
  }
  // Writes bits 8 to 23 of q; returns the written sample's magnitude.
  ORV_INLINE static double write(void* data, int32_t index, int32_t q) {
    const uint16_t bits = static_cast<uint16_t>(static_cast<uint32_t>(q) >> 8);
    const int16_t sample = static_cast<int16_t>(bits);
    store<int16_t>(data, index, sample);
    const int32_t widened = sample;
    return static_cast<double>(widened < 0 ? -widened : widened);
  }
};

struct NqsFloat32 {
  using Raw = float;
  static constexpr bool kIsInt16 = false;
  ORV_INLINE static float toInternal(Raw raw) { return raw * kInt24Scale; }
  ORV_INLINE static double write(void* data, int32_t index, int32_t q) {
    const double scaled = static_cast<double>(q) * kFloatOutputFactor;
    const float sample = static_cast<float>(scaled);
    store<float>(data, index, sample);
    return static_cast<double>(magnitude(sample));
  }
};

// Full-scale units for the meters. The two-channel 16-bit input peaks are
// divided by 8388607, so a full-scale input reads 8388608 / 8388607 there.
template <bool kTwoChannels, class Format>
ORV_INLINE void normalisePeaks(NqsProcess& s) {
  if constexpr (kTwoChannels && Format::kIsInt16) {
    s.peakIn0 = s.peakIn0 / kStereoInt16InputPeakDivisor;
    s.peakIn1 = s.peakIn1 / kStereoInt16InputPeakDivisor;
  } else {
    s.peakIn0 = s.peakIn0 * kInt24PeakScale;
    if constexpr (kTwoChannels) {
      s.peakIn1 = s.peakIn1 * kInt24PeakScale;
    }
  }
  if constexpr (Format::kIsInt16) {
    s.peakOut0 = s.peakOut0 * kInt16OutputPeakScale;
    if constexpr (kTwoChannels) {
      s.peakOut1 = s.peakOut1 * kInt16OutputPeakScale;
    }
  }
}

}  // namespace orv
