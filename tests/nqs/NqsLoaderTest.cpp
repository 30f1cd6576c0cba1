// The values derived once per call, seen through the outputs: the
// power-of-two output factor, the rounding offset, the noise-shaping
// weights, the random dither scale and the meter fall over the block.
#include <gtest/gtest.h>

#include <cmath>

#include "NqsHarness.h"
#include "OrvTestDeliverable.h"

namespace orvtest {
namespace {

struct DerivedCase {
  const char* what;
  int32_t gainExponent;
  float outputGain0;
  int32_t quantum;
  float shapeCoef2;
  float shapeCoef1;
  double history0;  // error two frames back
  double history1;  // error one frame back
  float input;      // at the 24-bit scale
  double expected;
};

TEST(NqsLoader, DerivedValuesShapeTheOutput) {
  const float tiny = 0x1p-30f;
  const DerivedCase cases[] = {
      {"factor 2^0", 0, -1.0f, 1, 0.0f, -1.0f, 0.0, 0.0, 3.0f, 3.0},
      {"factor 2^3", 3, -1.0f, 1, 0.0f, -1.0f, 0.0, 0.0, 3.0f, 24.0},
      {"exponent 32 is 0", 32, -1.0f, 1, 0.0f, -1.0f, 0.0, 0.0, 3.0f, 3.0},
      {"exponent 35 is 3", 35, -1.0f, 1, 0.0f, -1.0f, 0.0, 0.0, 3.0f, 24.0},
      {"exponent 30", 30, -tiny, 1, 0.0f, -1.0f, 0.0, 0.0, 3.0f, 3.0},
      {"exponent 31 is -2^31", 31, -tiny, 1, 0.0f, -1.0f, 0.0, 0.0, 3.0f, -6.0},
      {"exponent -1 is 31", -1, -tiny, 1, 0.0f, -1.0f, 0.0, 0.0, 3.0f, -6.0},
      {"quantum 3 adds 1.5", 0, -1.0f, 3, 0.0f, -1.0f, 0.0, 0.0, 10.0f, 11.0},
      {"quantum -1 adds -0.5", 0, -1.0f, -1, 0.0f, -1.0f, 0.0, 0.0, 10.0f, 9.0},
      {"quantum 0 adds nothing", 0, -1.0f, 0, 0.0f, -1.0f, 0.0, 0.0, 10.5f, 10.0},
      {"shapeCoef1 -1 weighs 0", 0, -1.0f, 1, 0.0f, -1.0f, 0.0, 0.75, 10.0f, 10.0},
      {"shapeCoef1 0 weighs 1", 0, -1.0f, 1, 0.0f, 0.0f, 0.0, 0.75, 10.0f, 9.0},
      {"shapeCoef1 0.5 weighs 1.5", 0, -1.0f, 1, 0.0f, 0.5f, 0.0, -1.0, 10.0f, 12.0},
      {"shapeCoef2 weighs two back", 0, -1.0f, 1, 2.0f, -1.0f, 0.5, 0.0, 10.0f, 9.0},
  };
  for (const DerivedCase& c : cases) {
    HostMemory h = transparentStream();
    h.setCoef(kNqsCoefGainExponent, c.gainExponent);
    h.setCoef(kNqsCoefOutputGain0, c.outputGain0);
    h.setCoef(kNqsCoefQuantum, c.quantum);
    h.setCoef(kNqsCoefShapeCoef2, c.shapeCoef2);
    h.setCoef(kNqsCoefShapeCoef1, c.shapeCoef1);
    h.history[0] = c.history0;
    h.history[1] = c.history1;
    Block b = gridBlock(1, {c.input});
    callLibrary(h, b);
    EXPECT_EQ(gridOutput(b, 0, 0), c.expected) << c.what;
  }
}

// The value entering the floor in a random-dither frame at zero input:
// (0 + a * F) + b * F with F = amplitude * scale, each step rounded to
// double as the build rounds it.
double ditheredZero(int32_t a, int32_t b, int32_t amplitude, double scale, bool x87) {
  auto mul = [x87](double x, double y) {
    return x87 ? static_cast<double>(static_cast<long double>(x) * static_cast<long double>(y)) : x * y;
  };
  auto add = [x87](double x, double y) {
    return x87 ? static_cast<double>(static_cast<long double>(x) + static_cast<long double>(y)) : x + y;
  };
  const double factor = mul(static_cast<double>(amplitude), scale);
  return add(add(0.0, mul(static_cast<double>(a), factor)), mul(static_cast<double>(b), factor));
}

// The random dither scale is the double nearest 2.3283064365385e-10, a
// little below 2^-32. The two differ by 8.4e-14 of the dither, so the test
// looks for a seed and an amplitude whose dither lands on an integer's
// other side with 2^-32, and subtracts a whole number through the error
// feedback to bring the value into the 24-bit range.
TEST(NqsLoader, RandomDitherScaleIsTheDecimalConstant) {
  const double scale = 2.3283064365385e-10;
  const double twoToMinus32 = 0x1p-32;
  ASSERT_LT(scale, twoToMinus32);
  const bool x87 = orvtest::deliverable().doublesOnX87();
  uint32_t inverse = 11863283u;  // inverse of the multiplier modulo 2^32, by Newton steps
  for (int i = 0; i < 5; ++i) inverse *= 2u - 11863283u * inverse;
  ASSERT_EQ(inverse * 11863283u, 1u);

  bool found = false;
  uint32_t seed = 0;
  int32_t amplitude = 0;
  double dithered = 0.0;
  for (uint32_t t = 0; t < 4096 && !found; ++t) {
    const uint32_t a = 0x7FFFFFFFu - t;
    const uint32_t b = a * 11863283u + 1u;
    if (static_cast<int32_t>(b) < (1 << 30)) continue;
    for (int32_t amp = 0x7FFFFFFF; amp > 0x7FFFFFFF - 200000; --amp) {
      const double exact = ditheredZero(static_cast<int32_t>(a), static_cast<int32_t>(b), amp, scale, x87);
      const double other = ditheredZero(static_cast<int32_t>(a), static_cast<int32_t>(b), amp, twoToMinus32, x87);
      if (std::floor(exact) != std::floor(other)) {
        found = true;
        seed = (a - 1u) * inverse;
        amplitude = amp;
        dithered = exact;
        break;
      }
    }
  }
  ASSERT_TRUE(found);

  HostMemory h = transparentStream();
  h.setCoef(kNqsCoefDitherMode, 0);
  h.setCoef(kNqsCoefDitherAmplitude, amplitude);
  h.setCoef(kNqsCoefQuantum, 0);
  h.setCoef(kNqsCoefShapeCoef1, 0.0f);  // weight 1 on the error one frame back
  h.setState(kNqsStateDitherSeed, static_cast<int32_t>(seed));
  const double whole = std::floor(dithered) - 5.0;
  h.history[1] = whole;
  Block b = gridBlock(1, {0.0f});
  callLibrary(h, b);
  EXPECT_EQ(gridOutput(b, 0, 0), 5.0) << "amplitude " << amplitude << ", dither " << dithered;
}

// The scale to its last decimal digit: one stereo frame of zero input and
// random dither of amplitude 2^23 - 1 (the largest whose values stay on the
// 24-bit grid), rounded to nearest (quantum 1), without error feedback. For
// each seed one dithered value lies within 1.5e-7 of a rounding boundary (an
// integer plus one half), and 2.3283064365384e-10 (first seed) or
// 2.3283064365386e-10 (second seed) in place of the constant moves it across,
// changing that output by one. The reference model found the seeds; every
// value lies dozens of double rounding steps from the boundary, so builds
// whose doubles run on the x87 unit give the same outputs.
TEST(NqsLoader, RandomDitherScaleToItsLastDigit) {
  struct DigitCase {
    uint32_t seed;
    double expected0;
    double expected1;
    const char* what;
  };
  const DigitCase cases[] = {
      {430666u, -3981308.0, -3434495.0,
       "channel 0 dithered to 1.4e-7 below -3981307.5 (2.3283064365384e-10: 2.7e-8 above)"},
      {7992626u, 1553027.0, -6275067.0,
       "channel 1 dithered to 8.2e-8 above -6275067.5 (2.3283064365386e-10: 1.9e-7 below)"},
  };
  for (const DigitCase& c : cases) {
    HostMemory h = transparentStream();
    h.setCoef(kNqsCoefDitherMode, 0);
    h.setCoef(kNqsCoefDitherAmplitude, 8388607);
    h.setState(kNqsStateDitherSeed, static_cast<int32_t>(c.seed));
    Block b = gridBlock(2, {0.0f}, {0.0f});
    callLibrary(h, b);
    EXPECT_EQ(gridOutput(b, 0, 0), c.expected0) << "seed " << c.seed << ": " << c.what;
    EXPECT_EQ(gridOutput(b, 1, 0), c.expected1) << "seed " << c.seed << ": " << c.what;
  }
}

struct DecayCase {
  int32_t frames;
  float meterDecay;
  float level;
  float hold;
  float expectedLevel;
  float expectedHold;
};

// With no frame processed (format code 2) the block peaks are 0.0, so a
// positive level becomes level * meterDecay^frames, frames taken as a float.
TEST(NqsLoader, MeterFallIsMeterDecayToTheFloatFrameCount) {
  const float fine = 1.0f - 0x1p-20f;
  const DecayCase cases[] = {
      {0, 0.5f, 0.5f, 0.6f, 0.5f, 0.6f},
      {1, 0.5f, 0.5f, 0.6f, 0.25f, 0.6f},
      {-3, 0.5f, 0.5f, 0.6f, 4.0f, 4.0f},
      {16777217, fine, 1.0f, 2.0f, static_cast<float>(std::pow(static_cast<double>(fine), 16777216.0)), 2.0f},
  };
  for (const DecayCase& c : cases) {
    HostMemory h = transparentStream();
    h.setCoef(kNqsCoefMeterDecay, c.meterDecay);
    for (int level : {kNqsStateLevelIn0, kNqsStateLevelIn1, kNqsStateLevelOut0, kNqsStateLevelOut1}) {
      h.setState(level, c.level);
      h.setState(level + 1, c.hold);
    }
    Block b = Block::interleaved(2, 1, 2);
    b.frames = c.frames;
    callLibrary(h, b);
    for (int level : {kNqsStateLevelIn0, kNqsStateLevelIn1, kNqsStateLevelOut0, kNqsStateLevelOut1}) {
      EXPECT_EQ(h.stateFloat(level), c.expectedLevel) << stateWordName(level) << ", frames " << c.frames;
      EXPECT_EQ(h.stateFloat(level + 1), c.expectedHold) << stateWordName(level + 1) << ", frames " << c.frames;
    }
  }
}

}  // namespace
}  // namespace orvtest
