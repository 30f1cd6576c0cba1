// The built-in test signal: four seconds of a loud stereo mix at 48 kHz,
// two steady tones per channel with short high bursts on top every half
// second, peaking near -0.1 dBFS, so that every usual threshold limits it.
#pragma once

#include "OrvAudioFile.h"

namespace orvhost {

class TestSignal final : public AudioSource {
 public:
  int32_t channels() const override { return 2; }
  int32_t sampleRate() const override { return kSampleRate; }
  int64_t frames() const override { return kFrames; }
  SampleFormat nativeFormat() const override { return SampleFormat::Float; }
  std::string name() const override { return "the built-in test signal"; }
  int64_t read(float* samples, int32_t frames) override;

  static constexpr int32_t kSampleRate = 48000;
  static constexpr int64_t kFrames = 4 * kSampleRate;

 private:
  // Left and right sample of frame n, within [-0.99, 0.99].
  static void frame(int64_t n, float& left, float& right);
  int64_t next_ = 0;
};

}  // namespace orvhost
