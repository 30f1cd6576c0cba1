// Counts the output samples that the library clamped at full scale. The
// limiter only ever lowers the gain, so a sample can have been clamped only
// where its input (the look-ahead earlier) times the output gain lies
// beyond full scale; a sample there that sits at a limit of the format was
// clamped, where one that merely rounds to the limit is not counted.
#pragma once

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace orvhost {

// The largest float each entry point writes: 32767/32768, or for the
// requantiser the top of the 24-bit grid.
constexpr float kLimiterFloatCeiling = 32767.0f / 32768.0f;
constexpr float kRequantiserFloatCeiling = 8388607.0f / 8388608.0f;

template <class Sample>
class ClampCounter {
 public:
  ClampCounter(int32_t channels, int32_t delayFrames, double outputGain, float floatCeiling)
      : delayed_(static_cast<size_t>(channels) * static_cast<size_t>(delayFrames)),
        outputGain_(outputGain),
        floatCeiling_(floatCeiling) {}

  // The next `count` interleaved input samples and the output samples
  // written for them.
  void add(const Sample* input, const Sample* output, int64_t count) {
    for (int64_t k = 0; k < count; ++k) {
      Sample earlier = input[k];
      if (!delayed_.empty()) {
        std::swap(earlier, delayed_[next_]);
        next_ = next_ + 1 == delayed_.size() ? 0 : next_ + 1;
      }
      clamped_ += wasClamped(output[k], static_cast<double>(earlier) * outputGain_);
    }
  }

  int64_t clamped() const { return clamped_; }

 private:
  bool wasClamped(int16_t written, double unclamped) const {
    return (written == 32767 && unclamped >= 32767.5) || (written == -32768 && unclamped <= -32768.5);
  }
  // Input that is not finite is reported as such, not as clamped.
  bool wasClamped(float written, double unclamped) const {
    if (!std::isfinite(unclamped)) {
      return false;
    }
    return (written == floatCeiling_ && unclamped > floatCeiling_) || (written == -1.0f && unclamped < -1.0);
  }

  std::vector<Sample> delayed_;  // the last delayFrames frames of input, a ring from next_
  size_t next_ = 0;
  double outputGain_;
  float floatCeiling_;
  int64_t clamped_ = 0;
};

}  // namespace orvhost
