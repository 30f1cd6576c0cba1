/*
 * Builds what the limiter tests feed to a stream: coefficient and state blocks, sample storage
 * with its buffer descriptors, and a seeded test signal. Coefficients start as a ChCoefs, which
 * openStream turns into words before giving the new stream its fresh states. Samples are held as
 * raw bytes and moved as bit patterns, so special floats can be stored and compared exactly.
 * Descriptors only point into a Samples object, which must therefore outlive every call that uses
 * them.
 */
#include "LimiterHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace orvtest {

// A double spans two 32-bit words, so the word after the given one must also lie inside the block.
double stateDouble(const std::vector<uint32_t>& states, int word) { return wordAt<double>(states.data(), word); }

void setStateDouble(std::vector<uint32_t>& states, int word, double v) { setWordAt(states.data(), word, v); }

// Release comes before threshold, and both are floats, so swapped arguments still compile.
ChCoefs limiterCoefs(int32_t lookahead, int32_t ramp, int32_t flat, int32_t shift, float release, float threshold,
                     float outputGain, int32_t exponent, float meterDecay) {
  ChCoefs c;
  c.lookahead = lookahead;
  c.rampLength = ramp;
  c.flatLength = flat;
  c.sumShift = shift;
  c.release = release;
  c.threshold = threshold;
  c.outputGain = outputGain;
  c.gainExponent = exponent;
  c.meterDecay = meterDecay;
  return c;
}

// The window is the smallest power of two not below the look-ahead, and one look-ahead is added
// per delay line. With look-ahead 100, ramp 16 and flat 0 that makes 128 + 32 + 0 + 200 = 360
// cells, or 260 for Chm.
int32_t requiredRing(EntryPoint entry, const ChCoefs& c) {
  int32_t window = 1;
  while (window < c.lookahead) {
    window *= 2;
  }
  const int32_t lines = entry == EntryPoint::Chm ? 1 : 2;
  return window + 2 * c.rampLength + c.flatLength + lines * c.lookahead;
}

std::vector<uint32_t> ChCoefs::words(EntryPoint entry) const {
  // Words not assigned below keep the marker pattern instead of a plausible zero.
  std::vector<uint32_t> w(kChCoefWords, kUntouchedWord);
  w[kChCoefThreshold] = bitsOf(threshold);
  w[kChCoefRelease] = bitsOf(release);
  // A ringSize that is set wins over the computed size, even if it is zero.
  w[kChCoefRingSize] = static_cast<uint32_t>(ringSize ? *ringSize : requiredRing(entry, *this));
  w[kChCoefRampLength] = static_cast<uint32_t>(rampLength);
  w[kChCoefFlatLength] = static_cast<uint32_t>(flatLength);
  w[kChCoefSumShift] = static_cast<uint32_t>(sumShift);
  w[kChCoefLookahead] = static_cast<uint32_t>(lookahead);
  w[kChCoefOutputGain] = bitsOf(outputGain);
  w[kChCoefGainExponent] = static_cast<uint32_t>(gainExponent);
  w[kChCoefMeterDecay] = bitsOf(meterDecay);
  return w;
}

Samples::Samples(int32_t format, size_t count) : format_(format) {
  bytes_.resize(count * sampleBytes());
  for (size_t i = 0; i < count; ++i) {
    setBits(i, format_ == kFormatInt16 ? static_cast<uint16_t>(kUntouchedInt16) : kUntouchedWord);
  }
}

uint32_t Samples::bits(size_t i) const {
  if (format_ == kFormatInt16) {
    // Int16 samples come back zero-extended, so -1 reads as 0xFFFF.
    return loadAt<uint16_t>(bytes_.data(), 2 * i);
  }
  return loadAt<uint32_t>(bytes_.data(), 4 * i);
}

void Samples::setBits(size_t i, uint32_t bits) {
  if (format_ == kFormatInt16) {
    storeAt(bytes_.data(), 2 * i, static_cast<uint16_t>(bits));
  } else {
    storeAt(bytes_.data(), 4 * i, bits);
  }
}

float Samples::getFloat(size_t i) const { return floatOf(bits(i)); }
void Samples::setFloat(size_t i, float v) { setBits(i, bitsOf(v)); }
int16_t Samples::getInt16(size_t i) const { return static_cast<int16_t>(static_cast<uint16_t>(bits(i))); }
void Samples::setInt16(size_t i, int16_t v) { setBits(i, static_cast<uint16_t>(v)); }

// firstFrame counts frames, not samples: frame 3 starts at sample 6.
BufferStruct interleavedStereo(Samples& samples, size_t firstFrame) {
  BufferStruct b{};
  for (int ch = 0; ch < 2; ++ch) {
    b.channel[ch].data = samples.at(2 * firstFrame + static_cast<size_t>(ch));
    b.channel[ch].stride = 2;
    b.channel[ch].format = samples.format();
    b.channel[ch].unused3 = kUntouchedWord;
    b.channel[ch].unused4 = kUntouchedWord;
  }
  return b;
}

BufferStruct monoOnly(Samples& samples) {
  BufferStruct b{};
  b.channel[0].data = samples.data();
  b.channel[0].stride = 1;
  b.channel[0].format = samples.format();
  b.channel[0].unused3 = kUntouchedWord;
  b.channel[0].unused4 = kUntouchedWord;
  // A mono call has no use for channel 1, so its descriptor holds values that no valid buffer
  // would have.
  b.channel[1].data = nullptr;
  b.channel[1].stride = 0x40000000;
  b.channel[1].format = -7;
  b.channel[1].unused3 = kUntouchedWord;
  b.channel[1].unused4 = kUntouchedWord;
  return b;
}

std::vector<uint32_t> freshStates(EntryPoint entry) {
  std::vector<uint32_t> s(static_cast<size_t>(orvhost::stateWords(entry)), 0u);
  s[4] = kUntouchedWord;
  s[6] = kUntouchedWord;
  return s;
}

orvhost::Stream openStream(EntryPoint entry, const ChCoefs& coefs) {
  const std::vector<uint32_t> words = coefs.words(entry);
  // The parameter hides the function of the same name, hence the qualified call.
  orvhost::Stream stream(orvtest::entry(entry), entry, words);
  stream.states() = freshStates(entry);
  return stream;
}

Samples constantStereo(int32_t format, int32_t frames, uint32_t bits0, uint32_t bits1) {
  Samples s(format, 2 * static_cast<size_t>(frames));
  for (size_t k = 0; k < static_cast<size_t>(frames); ++k) {
    s.setBits(2 * k, bits0);
    s.setBits(2 * k + 1, bits1);
  }
  return s;
}

Samples processAll(orvhost::Stream& stream, Samples& input, int32_t channels) {
  Samples output(input.format(), input.size());
  const BufferStruct in = interleavedStereo(input);
  const BufferStruct out = interleavedStereo(output);
  const auto frames = static_cast<int32_t>(input.size() / 2);
  // The frame count is half the samples even when channels is 1. A mismatch is recorded without
  // stopping, so the caller still gets the output.
  EXPECT_EQ(stream.process(in, channels, frames, out), frames);
  return output;
}

TestSignal::TestSignal(uint32_t seed, int32_t format) : random_(seed), format_(format) {}

// Dropping the low eight bits of a 32-bit draw leaves 24, which gives a value from 0 up to but
// excluding 1. The index and kind calculations rely on 1 never occurring.
double TestSignal::uniform() { return static_cast<double>(random_() >> 8) * 0x1p-24; }

void TestSignal::startSegment() {
  // Lengths run from 1 to 300 frames and kinds from 0 to 6, where 6 takes the default branch of
  // nextSample.
  segmentLeft_ = 1 + static_cast<int32_t>(uniform() * 300.0);
  kind_ = static_cast<int>(uniform() * 7.0);
  amplitude_ = 0.1 + uniform() * 2.9;
}

// The number of draws depends on kind and format, so one seed gives different streams for float
// and Int16.
uint32_t TestSignal::nextSample(int channel) {
  static const uint32_t kSpecials[] = {
      0x7FC00000u, 0x7FC12345u, 0xFFC00001u, 0x7F800001u,  // NaNs, one signalling
      0x7F800000u, 0xFF800000u, 0x80000000u,               // infinities, -0.0
      0x00000001u, 0x80400000u,                            // denormals
      0x7149F2CAu, 0x3FC00000u, 0xBF800000u, 0x3F7FFF00u,  // 1e30, 1.5, -1.0, 32767/32768
  };
  double v = 0.0;
  switch (kind_) {
    case 0:
      v = 0.0;
      break;
    case 1:
      v = 0.05 * (2.0 * uniform() - 1.0);
      break;
    case 2:
      v = amplitude_ * (2.0 * uniform() - 1.0);
      break;
    case 3:
      v = uniform() < 0.5 ? -1.0 : 1.0;
      break;
    case 4:
      v = channel == 0 ? amplitude_ / 3.0 : -amplitude_ / 4.0;
      break;
    case 5:
      v = uniform() < 0.02 ? amplitude_ * (uniform() < 0.5 ? -1.0 : 1.0) : 0.01 * uniform();
      break;
    default:
      if (format_ != kFormatInt16) {
        if (uniform() < 0.1) {
          return kSpecials[static_cast<size_t>(uniform() * (sizeof kSpecials / sizeof kSpecials[0]))];
        }
        v = amplitude_ * (2.0 * uniform() - 1.0);
      } else {
        return static_cast<uint16_t>(random_());
      }
      break;
  }
  if (format_ == kFormatInt16) {
    // Full scale 1.0 becomes 32768 and is clamped to 32767. Louder segments clip here too, which
    // keeps the cast to int16_t in range.
    const double scaled = std::clamp(std::round(v * 32768.0), -32768.0, 32767.0);
    return static_cast<uint16_t>(static_cast<int16_t>(scaled));
  }
  return bitsOf(static_cast<float>(v));
}

// The segment carries over between calls, so blocks of 64 and 1 frames yield the same samples as
// one block of 65. Channel 0 must be drawn before channel 1 to keep a seed's stream reproducible.
void TestSignal::fill(Samples& samples, int32_t frames) {
  for (int32_t k = 0; k < frames; ++k) {
    if (segmentLeft_ == 0) {
      startSegment();
    }
    --segmentLeft_;
    samples.setBits(2 * static_cast<size_t>(k), nextSample(0));
    samples.setBits(2 * static_cast<size_t>(k) + 1, nextSample(1));
  }
}

}  // namespace orvtest
