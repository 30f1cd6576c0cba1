// The output stage: effective output gain, the 16-bit rounding and
// saturation, the float clamp, and the output peaks they report.
//
// With no window, a transparent smoother, instant release and a threshold
// above the input, the gain is exactly -1.0 from the first frame and the
// delay is 0, so an input sample x with output gain -o gives the product o*x.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "LimiterHarness.h"

namespace orvtest {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Leaves the window, smoother and delay at the defaults of ChCoefs. A threshold of 2.0 is twice
// full scale, so no sample in the tests reaches it; Int16Threshold puts its own value in its
// place.
ChCoefs unityGain(float outputGain, int32_t exponent = 0) {
  ChCoefs c;
  c.threshold = 2.0f;
  c.outputGain = outputGain;
  c.gainExponent = exponent;
  return c;
}

// The value that reaches the rounding, and the 16-bit sample expected from it.
struct Int16Case {
  float product;
  int16_t written;
};

class Int16Output : public testing::TestWithParam<Int16Case> {};

// Adds 0.5, drops the fraction towards zero, then saturates. Negative values therefore do not
// mirror positive ones: 2.5 gives 3.0 and so 3, while -2.2 gives -1.7 and so -1.
TEST_P(Int16Output, RoundsHalfUpByTruncationAndSaturates) {
  const Int16Case& c = GetParam();
  for (EntryPoint entry : {EntryPoint::Chs, EntryPoint::Chm}) {
    // The gain is -1.0 and the input sample 1, so the output gain -product puts exactly the
    // product into the rounding: -1 * -product * 1.
    orvhost::Stream stream = openStream(entry, unityGain(-c.product));
    Samples input = constantStereo(kFormatInt16, 1, 1, 1);
    const Samples output = processAll(stream, input, 1);
    EXPECT_EQ(output.getInt16(0), c.written) << "product " << c.product;
    // The output peak is the product before rounding and clamp.
    const float level = stateFloat(stream.states(), levelOut0Word(entry));
    // A NaN is written as -32768 but stays a NaN in the meter; it needs its own check because it
    // compares unequal to itself.
    if (std::isnan(c.product)) {
      EXPECT_TRUE(std::isnan(level));
    } else {
      // A product of 40000 is written as 32767, yet the meter shows 40000 / 32768, about 1.22. The
      // division is done in double and rounded to float once.
      EXPECT_EQ(level, static_cast<float>(std::fabs(static_cast<double>(c.product)) / 32768.0));
    }
  }
}

// The rows around the limits show where saturation begins: -32768.0 still gives -32767.5 and so
// -32767, while -32768.5 gives exactly -32768. The products of 3.0e9 do not fit a 32-bit integer
// and must saturate, not wrap.
INSTANTIATE_TEST_SUITE_P(Products, Int16Output,
                         testing::Values(Int16Case{2.5f, 3}, Int16Case{2.4f, 2}, Int16Case{-2.5f, -2},
                                         Int16Case{-1.4f, 0}, Int16Case{-2.2f, -1}, Int16Case{-2.0f, -1},
                                         Int16Case{-1.0f, 0}, Int16Case{-0.6f, 0}, Int16Case{0.0f, 0},
                                         Int16Case{32766.5f, 32767}, Int16Case{32767.0f, 32767},
                                         Int16Case{40000.0f, 32767}, Int16Case{1.0e5f, 32767}, Int16Case{3.0e9f, 32767},
                                         Int16Case{kInf, 32767}, Int16Case{-32768.0f, -32767},
                                         Int16Case{-32768.5f, -32768}, Int16Case{-32769.0f, -32768},
                                         Int16Case{-1.0e5f, -32768}, Int16Case{-3.0e9f, -32768},
                                         Int16Case{-kInf, -32768}, Int16Case{kNaN, -32768}));

// Whole negative samples move up because of the 0.5: -5 gives -4.5, cut to -4, and -32768 gives
// -32767. For positive ones the fraction is simply dropped again.
TEST(Int16Output, UnityGainKeepsPositiveSamplesAndRaisesNegativeOnesByOne) {
  const int16_t in[] = {0, 1, 5, 32767, -1, -5, -32768};
  const int16_t out[] = {0, 1, 5, 32767, 0, -4, -32767};
  orvhost::Stream stream = openStream(EntryPoint::Chs, unityGain(-1.0f));
  Samples input(kFormatInt16, 2 * 7);
  for (size_t k = 0; k < 7; ++k) {
    input.setInt16(2 * k, in[k]);
    // Channel 1 carries the samples in reverse, so swapped channels would fail, and one channel
    // meets -32768 in its first frame, the other in its last.
    input.setInt16(2 * k + 1, in[6 - k]);
  }
  const Samples output = processAll(stream, input, 2);
  for (size_t k = 0; k < 7; ++k) {
    EXPECT_EQ(output.getInt16(2 * k), out[k]) << "sample " << in[k];
    EXPECT_EQ(output.getInt16(2 * k + 1), out[6 - k]) << "sample " << in[6 - k];
  }
  // A delayed magnitude of 32768 is full scale on the input meter.
  EXPECT_EQ(stateFloat(stream.states(), kChsStateLevelIn0), 1.0f);
  EXPECT_EQ(stateFloat(stream.states(), kChsStateLevelIn1), 1.0f);
}

struct FloatCase {
  float product;
  float written;
};

class FloatOutput : public testing::TestWithParam<FloatCase> {};

// The upper limit is 32767 / 32768 = 0.999969482421875, the lower one -1.0. Unlike on 16-bit data,
// a NaN passes through to the output.
TEST_P(FloatOutput, ClampsToMinusOneAndTheLargest16BitStep) {
  const FloatCase& c = GetParam();
  for (EntryPoint entry : {EntryPoint::Chs, EntryPoint::Chm}) {
    orvhost::Stream stream = openStream(entry, unityGain(-c.product));
    Samples input = constantStereo(kFormatFloat32, 1, bitsOf(1.0f), bitsOf(1.0f));
    const Samples output = processAll(stream, input, 1);
    const float level = stateFloat(stream.states(), levelOut0Word(entry));
    if (std::isnan(c.product)) {
      EXPECT_TRUE(std::isnan(output.getFloat(0)));
      EXPECT_TRUE(std::isnan(level));
    } else {
      // Compared as bits, since -0.0 has to stay -0.0 and a float comparison would take it for
      // 0.0.
      EXPECT_EQ(output.bits(0), bitsOf(c.written)) << "product " << c.product;
      EXPECT_EQ(level, std::fabs(c.written));  // the peak of what was written
    }
  }
}

// 0.99999 is below 1.0 but above the upper limit, so it is clamped too; the limit itself comes
// through unchanged.
INSTANTIATE_TEST_SUITE_P(Products, FloatOutput,
                         testing::Values(FloatCase{1.0f, 0.999969482421875f}, FloatCase{1.5f, 0.999969482421875f},
                                         FloatCase{0.99999f, 0.999969482421875f},
                                         FloatCase{0.999969482421875f, 0.999969482421875f},
                                         FloatCase{kInf, 0.999969482421875f}, FloatCase{0.5f, 0.5f},
                                         FloatCase{-0.0f, -0.0f}, FloatCase{-1.0f, -1.0f}, FloatCase{-1.5f, -1.0f},
                                         FloatCase{-kInf, -1.0f}, FloatCase{kNaN, kNaN}));

struct GainCase {
  float outputGain;
  int32_t exponent;
  float written;  // for an input of 1/16
};

class EffectiveOutputGain : public testing::TestWithParam<GainCase> {};

// The power is 1 shifted left by the exponent's low five bits, read as a signed number. Exponent
// 33 acts as 1: -1.0 * 2 = -2, times the gain -1.0 and the input 1/16 gives 0.125. Exponent -1
// acts as 31.
TEST_P(EffectiveOutputGain, IsOutputGainTimesTheSigned32BitPowerOfTwo) {
  const GainCase& c = GetParam();
  orvhost::Stream stream = openStream(EntryPoint::Chs, unityGain(c.outputGain, c.exponent));
  // Channel 1 gets the negated input, so each row tests both signs.
  Samples input = constantStereo(kFormatFloat32, 1, bitsOf(0.0625f), bitsOf(-0.0625f));
  const Samples output = processAll(stream, input, 2);
  EXPECT_EQ(output.getFloat(0), c.written);
  // The limits are not symmetric: where channel 0 is clamped to -1.0, channel 1 stops one 16-bit
  // step below 1.0.
  EXPECT_EQ(output.getFloat(1), c.written == -1.0f ? 0.999969482421875f : -c.written);
}

// Traced for -0x1p-33 with exponent 31: times -2^31 it is 0.25, times the gain -1.0 and 1/16 it is
// -0.015625.
INSTANTIATE_TEST_SUITE_P(Exponents, EffectiveOutputGain,
                         testing::Values(GainCase{-1.0f, 0, 0.0625f}, GainCase{1.0f, 0, -0.0625f},  // + inverts
                                         GainCase{-0.5f, 1, 0.0625f}, GainCase{-1.0f, 3, 0.5f},
                                         GainCase{-1.0f, 32, 0.0625f}, GainCase{-1.0f, 33, 0.125f},
                                         GainCase{-1.0f, 64, 0.0625f},
                                         // Bit 31 is -2^31: the sign turns.
                                         GainCase{-0x1p-33f, 31, -0.015625f}, GainCase{0x1p-33f, 31, 0.015625f},
                                         GainCase{-1.0f, 31, -1.0f}, GainCase{-1.0f, -1, -1.0f}));

TEST(Int16Threshold, IsScaledBy32768) {
  // Threshold 0.5 on 16-bit data: 16384 passes, larger peaks come out at 16384.
  ChCoefs coefs = unityGain(-1.0f);
  // On 16-bit data this becomes 0.5 * 32768 = 16384. With no window and instant release each frame
  // is limited by its own peak alone.
  coefs.threshold = 0.5f;
  const int16_t in[] = {16384, 16385, 20000, 32767, -32768};
  Samples input(kFormatInt16, 2 * 5);
  for (size_t k = 0; k < 5; ++k) {
    input.setInt16(2 * k, in[k]);
    input.setInt16(2 * k + 1, 0);
  }
  for (EntryPoint entry : {EntryPoint::Chs, EntryPoint::Chm}) {
    orvhost::Stream stream = openStream(entry, coefs);
    const Samples output = processAll(stream, input, 1);
    // A peak equal to the threshold is not reduced, so the result is exact.
    EXPECT_EQ(output.getInt16(0), 16384);
    for (size_t k = 1; k < 5; ++k) {
      // One step of tolerance is needed for the rounding: -32768 is limited to about -16384, and
      // adding 0.5 before the cut leaves -16383.
      EXPECT_NEAR(std::abs(output.getInt16(2 * k)), 16384, 1) << "sample " << in[k];
    }
  }
}

}  // namespace
}  // namespace orvtest
