// Reads a source in the sample format of the run: the samples as the
// source holds them, converted when the formats differ. What the report
// says of the input (its peaks, its samples that are not finite) is taken
// before the conversion, from the input as it is.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "OrvAudioFile.h"
#include "OrvSampleConversion.h"

namespace orvhost {

struct InputFigures {
  double peak[2] = {0.0, 0.0};  // largest magnitudes, full scale 1.0
  int64_t frames = 0;
  int64_t nonFiniteSamples = 0;
};

template <class Sample>
class InputReader {
 public:
  explicit InputReader(AudioSource& source) : source_(source) {}

  // Up to `frames` interleaved frames into `samples`; returns the frames
  // read, 0 at the end, or -1 on a read error.
  int64_t read(Sample* samples, int32_t frames) {
    return source_.nativeFormat() == SampleFormat::Float ? readAs(floats_, samples, frames)
                                                         : readAs(steps_, samples, frames);
  }

  const InputFigures& figures() const { return figures_; }

 private:
  static double fullScaleMagnitude(float v) { return std::fabs(static_cast<double>(v)); }
  static double fullScaleMagnitude(int16_t v) { return std::fabs(static_cast<double>(v)) / 32768.0; }

  template <class Native>
  int64_t readAs(std::vector<Native>& buffer, Sample* samples, int32_t frames) {
    const size_t count = static_cast<size_t>(frames) * static_cast<size_t>(source_.channels());
    Native* native = nullptr;
    if constexpr (std::is_same_v<Native, Sample>) {
      native = samples;
    } else {
      buffer.resize(count);
      native = buffer.data();
    }
    const int64_t got = source_.read(native, frames);
    if (got <= 0) {
      return got;
    }
    const int32_t channels = source_.channels();
    for (int64_t k = 0; k < got * channels; ++k) {
      const Native v = native[k];
      if constexpr (std::is_same_v<Native, float>) {
        figures_.nonFiniteSamples += !std::isfinite(v);
      }
      const double m = fullScaleMagnitude(v);
      double& peak = figures_.peak[k % channels];
      if (m > peak) {
        peak = m;
      }
      if constexpr (!std::is_same_v<Native, Sample>) {
        convertSample(v, samples[k]);
      }
    }
    figures_.frames += got;
    return got;
  }

  AudioSource& source_;
  std::vector<float> floats_;
  std::vector<int16_t> steps_;
  InputFigures figures_;
};

}  // namespace orvhost
