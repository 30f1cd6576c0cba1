// What the engine tests share: coefficient blocks in plain form, sample
// storage that keeps every bit, and deterministic test signals.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "OrvInterface.h"
#include "OrvLibrary.h"
#include "OrvStream.h"
#include "OrvTestBits.h"
#include "OrvTestDeliverable.h"
#include "OrvUntouched.h"

namespace orvtest {

using orvhost::EntryPoint;

// The words of a ChCoefStruct in plain form.
struct ChCoefs {
  float threshold = 0.5f;
  float release = 0.0f;
  int32_t rampLength = 1;
  int32_t flatLength = 0;
  int32_t sumShift = 0;
  int32_t lookahead = 0;
  float outputGain = -1.0f;
  int32_t gainExponent = 0;
  float meterDecay = 0.5f;
  std::optional<int32_t> ringSize;  // the size the entry point requires when empty

  // The block; its unused words 3 and 7 hold kUntouchedWord.
  std::vector<uint32_t> words(EntryPoint entry) const;
};

int32_t requiredRing(EntryPoint entry, const ChCoefs& coefs);

// A limiting coefficient block from its settings.
ChCoefs limiterCoefs(int32_t lookahead, int32_t ramp, int32_t flat, int32_t shift, float release, float threshold,
                     float outputGain = -1.0f, int32_t exponent = 0, float meterDecay = 0.999f);

// Samples of one format (16-bit, or 32-bit for every other code), stored
// as bytes so that buffers compare bit for bit and NaN payloads survive.
class Samples {
 public:
  Samples(int32_t format, size_t count);
  int32_t format() const { return format_; }
  size_t size() const { return bytes_.size() / sampleBytes(); }
  void* data() { return bytes_.data(); }
  void* at(size_t i) { return bytes_.data() + i * sampleBytes(); }

  uint32_t bits(size_t i) const;  // float bits, or the 16-bit sample zero-extended
  void setBits(size_t i, uint32_t bits);
  float getFloat(size_t i) const;
  void setFloat(size_t i, float v);
  int16_t getInt16(size_t i) const;
  void setInt16(size_t i, int16_t v);

  bool operator==(const Samples&) const = default;

 private:
  size_t sampleBytes() const { return format_ == kFormatInt16 ? 2 : 4; }
  int32_t format_;
  std::vector<unsigned char> bytes_;
};

// Channel 0 on the even samples, channel 1 on the odd ones, both stride 2,
// starting at frame `firstFrame`.
BufferStruct interleavedStereo(Samples& samples, size_t firstFrame = 0);
// Channel 0 only; channel 1's words are garbage that must not be read.
BufferStruct monoOnly(Samples& samples);

// Deterministic signals in segments: silence, quiet and loud noise, full
// scale, steady levels, and for float streams special values (NaN with
// payloads, infinities, signed zeros, denormals, huge values).
class TestSignal {
 public:
  TestSignal(uint32_t seed, int32_t format);
  // Fills `frames` interleaved stereo frames from sample 0 of `samples`.
  void fill(Samples& samples, int32_t frames);

 private:
  void startSegment();
  uint32_t nextSample(int channel);
  double uniform();  // [0, 1)

  std::mt19937 random_;
  int32_t format_;
  int32_t segmentLeft_ = 0;
  int kind_ = 0;
  double amplitude_ = 0.0;
};

// The words of a state block.
inline float stateFloat(const std::vector<uint32_t>& states, int word) { return floatOf(states[word]); }
double stateDouble(const std::vector<uint32_t>& states, int word);
void setStateDouble(std::vector<uint32_t>& states, int word, double v);
inline void setStateFloat(std::vector<uint32_t>& states, int word, float v) { states[word] = bitsOf(v); }

// The state word of channel 0's output level (its hold follows).
inline int levelOut0Word(EntryPoint entry) {
  return entry == EntryPoint::Chs ? int{kChsStateLevelOut0} : int{kChmStateLevelOut0};
}

// A new state block of the entry point, all zero but for the unused words
// 4 and 6, which hold kUntouchedWord.
std::vector<uint32_t> freshStates(EntryPoint entry);

// A stream through the deliverable's entry point with a fresh state block.
orvhost::Stream openStream(EntryPoint entry, const ChCoefs& coefs);

// `frames` interleaved stereo frames, every frame holding the same two samples.
Samples constantStereo(int32_t format, int32_t frames, uint32_t bits0, uint32_t bits1);

// Every frame of the interleaved stereo `input` in one call; the output
// starts as untouched fill.
Samples processAll(orvhost::Stream& stream, Samples& input, int32_t channels);

// Names parameterised cases by their `name` member.
template <class Case>
std::string caseName(const testing::TestParamInfo<Case>& param) {
  return param.param.name;
}

}  // namespace orvtest
