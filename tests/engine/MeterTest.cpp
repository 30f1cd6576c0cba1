// Level and hold meters, and calls that process no frame: unknown sample
// formats and frame counts of zero or less.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "LimiterHarness.h"

namespace orvtest {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

bool sameFloat(float a, float b) { return (std::isnan(a) && std::isnan(b)) || bitsOf(a) == bitsOf(b); }

std::vector<int> meteredLevelWords(EntryPoint entry, int32_t channels) {
  if (entry == EntryPoint::Chm) {
    return {kChmStateLevelIn0, kChmStateLevelOut0};
  }
  if (channels == 1) {
    return {kChsStateLevelIn0, kChsStateLevelOut0};
  }
  return {kChsStateLevelIn0, kChsStateLevelIn1, kChsStateLevelOut0, kChsStateLevelOut1};
}

struct MeterCase {
  const char* name;
  float level, hold;
  std::vector<float> samples;  // the block, on both channels
  float meterDecay;
  float levelAfter, holdAfter;
};

class MeterRule : public testing::TestWithParam<MeterCase> {};

TEST_P(MeterRule, LevelFollowsPeaksAndFallsHoldKeepsTheLargest) {
  const MeterCase& c = GetParam();
  ChCoefs coefs;  // gain -1.0, no delay: the output is the input
  coefs.threshold = 2.0f;
  coefs.meterDecay = c.meterDecay;
  for (EntryPoint entry : {EntryPoint::Chs, EntryPoint::Chm}) {
    const int32_t channels = entry == EntryPoint::Chs ? 2 : 1;
    orvhost::Stream stream = openStream(entry, coefs);
    for (int w : meteredLevelWords(entry, channels)) {
      setStateFloat(stream.states(), w, c.level);
      setStateFloat(stream.states(), w + 1, c.hold);
    }
    Samples input(kFormatFloat32, 2 * c.samples.size());
    for (size_t k = 0; k < c.samples.size(); ++k) {
      input.setFloat(2 * k, c.samples[k]);
      input.setFloat(2 * k + 1, c.samples[k]);
    }
    processAll(stream, input, channels);
    for (int w : meteredLevelWords(entry, channels)) {
      EXPECT_PRED2(sameFloat, stateFloat(stream.states(), w), c.levelAfter) << "level word " << w;
      EXPECT_PRED2(sameFloat, stateFloat(stream.states(), w + 1), c.holdAfter) << "hold word " << w + 1;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, MeterRule,
    testing::Values(MeterCase{"FallsTowardsALowerPeak", 0.5f, 0.6f, {-0.25f}, 0.5f, 0.375f, 0.6f},
                    MeterCase{"FollowsAHigherPeakAtOnce", 0.5f, 0.6f, {0.75f}, 0.5f, 0.75f, 0.75f},
                    MeterCase{"HoldFollowsTheLevel", 0.5f, 0.1f, {0.25f}, 0.5f, 0.375f, 0.375f},
                    // Block peak 0.375, blockDecay 0.5^3.
                    MeterCase{"DecayIsPerFrame", 0.5f, 0.6f, {0.125f, -0.375f, 0.25f}, 0.5f, 0.390625f, 0.6f},
                    // Only a stored level above the peak decays (0 * inf would be NaN).
                    MeterCase{"EqualPeakTakesThePeak", 0.25f, 0.25f, {0.25f}, kInf, 0.25f, 0.25f},
                    MeterCase{"DecayOneHoldsTheLevel", 0.5f, 0.6f, {0.25f}, 1.0f, 0.5f, 0.6f},
                    MeterCase{"NaNLevelTakesThePeak", kNaN, 0.6f, {0.25f}, 0.5f, 0.25f, 0.6f},
                    MeterCase{"NaNHoldTakesTheLevel", 0.5f, kNaN, {0.25f}, 0.5f, 0.375f, 0.375f},
                    MeterCase{"NegativeLevelTakesThePeak", -1.0f, -2.0f, {0.25f}, 0.5f, 0.25f, 0.25f},
                    MeterCase{"MinusZeroBecomesZero", -0.0f, -0.0f, {0.0f}, 0.5f, 0.0f, 0.0f},
                    // A NaN magnitude replaces the block peak, the next number replaces the NaN.
                    MeterCase{"NaNLastInTheBlockWins", 0.5f, 0.6f, {0.25f, kNaN}, 0.5f, kNaN, kNaN},
                    MeterCase{"NumberAfterNaNWins", 0.5f, 0.6f, {kNaN, 0.25f}, 0.5f, 0.3125f, 0.6f}),
    caseName<MeterCase>);

TEST(Meters, Int16PeaksAreInFullScaleUnits) {
  ChCoefs coefs;
  coefs.threshold = 2.0f;
  orvhost::Stream stream = openStream(EntryPoint::Chs, coefs);
  Samples input = constantStereo(kFormatInt16, 3, 8192, 0);
  input.setInt16(3, -32768);  // channel 1, frame 1
  processAll(stream, input, 2);
  EXPECT_EQ(stateFloat(stream.states(), kChsStateLevelIn0), 0.25f);
  EXPECT_EQ(stateFloat(stream.states(), kChsStateLevelOut0), 0.25f);
  EXPECT_EQ(stateFloat(stream.states(), kChsStateLevelIn1), 1.0f);
  // The output peak is the product before rounding, not the written -32767.
  EXPECT_EQ(stateFloat(stream.states(), kChsStateLevelOut1), 1.0f);
}

// Calls that process no frame: the metered levels fall as for a silent
// block by meterDecay^frames, nothing else changes, no sample is touched
// (the descriptors' sample pointers are null). The ring has the size the
// entry point requires, the geometry in which two-channel float calls of
// OrvCHSproc may take a fast path, so frame counts down to INT32_MIN meet
// the fast paths' checks too.
struct NoFrameCase {
  const char* name;
  EntryPoint entry;
  int32_t channels;
  int32_t format;
  int32_t frames;
  float levelFromHalf;  // where a level of 0.5 goes, with meterDecay 0.5
};

class NoFrames : public testing::TestWithParam<NoFrameCase> {};

TEST_P(NoFrames, OnlyTheMetersMove) {
  const NoFrameCase& c = GetParam();
  ChCoefs coefs;
  coefs.lookahead = 4;
  coefs.rampLength = 2;
  orvhost::Stream stream = openStream(c.entry, coefs);
  std::vector<uint32_t>& states = stream.states();
  states[kChsStateRingPos] = 3;
  states[kChsStateReleaseState] = 0x00000001u;  // a signalling NaN
  states[kChsStateReleaseState + 1] = 0x7FF00000u;
  states[kChsStateSumPrev2] = 0x12345678u;
  states[kChsStateSumPrev1] = 0x9ABCDEF0u;
  states[kChsStateGainMeter] = 0x7F800001u;  // a signalling NaN
  for (int w = kChsStateLevelIn0; w < orvhost::stateWords(c.entry); w += 2) {
    setStateFloat(states, w, 0.5f);
    setStateFloat(states, w + 1, 0.3f);
  }
  // Output meters start below zero.
  const int out0 = levelOut0Word(c.entry);
  setStateFloat(states, out0, -0.25f);
  setStateFloat(states, out0 + 1, -1.0f);
  for (size_t i = 0; i < stream.ring().size(); ++i) {
    stream.ring()[i] = 0x3F000000u + static_cast<uint32_t>(i);
  }
  const std::vector<uint32_t> ringBefore = stream.ring();
  const std::vector<uint32_t> statesBefore = states;

  BufferStruct buffer{};
  for (ChannelStruct& ch : buffer.channel) {
    ch.data = nullptr;
    ch.stride = 1;
    ch.format = c.format;
  }
  EXPECT_EQ(stream.process(buffer, c.channels, c.frames, buffer), c.frames);

  EXPECT_EQ(stream.ring(), ringBefore);
  for (int w = 0; w < kChsStateLevelIn0; ++w) {
    EXPECT_EQ(states[static_cast<size_t>(w)], statesBefore[static_cast<size_t>(w)]) << "state word " << w;
  }
  const std::vector<int> metered = meteredLevelWords(c.entry, c.channels);
  for (int w = kChsStateLevelIn0; w < orvhost::stateWords(c.entry); w += 2) {
    float level = stateFloat(statesBefore, w);
    float hold = stateFloat(statesBefore, w + 1);
    if (std::find(metered.begin(), metered.end(), w) != metered.end()) {
      level = w == out0 ? 0.0f : c.levelFromHalf;
      hold = hold > level ? hold : level;
    }
    EXPECT_EQ(states[static_cast<size_t>(w)], bitsOf(level)) << "level word " << w;
    EXPECT_EQ(states[static_cast<size_t>(w) + 1], bitsOf(hold)) << "hold word " << w + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, NoFrames,
    testing::Values(NoFrameCase{"ChsZeroFrames", EntryPoint::Chs, 2, kFormatFloat32, 0, 0.5f},
                    NoFrameCase{"ChsNegativeFrames", EntryPoint::Chs, 2, kFormatInt16, -3, 4.0f},
                    NoFrameCase{"ChsMinusOneFrame", EntryPoint::Chs, 2, kFormatFloat32, -1, 1.0f},
                    // 0.5^-2^31 is infinite: the levels rise to infinity.
                    NoFrameCase{"ChsMostNegativeFrames", EntryPoint::Chs, 2, kFormatFloat32, INT32_MIN, kInf},
                    NoFrameCase{"ChsMostNegativeFramesInt16", EntryPoint::Chs, 2, kFormatInt16, INT32_MIN, kInf},
                    NoFrameCase{"ChsMonoMostNegativeFrames", EntryPoint::Chs, 1, kFormatFloat32, INT32_MIN, kInf},
                    NoFrameCase{"ChsMonoFormat2", EntryPoint::Chs, 1, 2, 2, 0.125f},
                    NoFrameCase{"ChsFormat0", EntryPoint::Chs, 0, 0, 1, 0.25f},
                    NoFrameCase{"ChsFormatMinus1", EntryPoint::Chs, -1, -1, 1, 0.25f},
                    NoFrameCase{"ChmZeroFrames", EntryPoint::Chm, 1, kFormatFloat32, 0, 0.5f},
                    NoFrameCase{"ChmMostNegativeFrames", EntryPoint::Chm, 1, kFormatFloat32, INT32_MIN, kInf},
                    NoFrameCase{"ChmPassThroughMostNegativeFrames", EntryPoint::Chm, 2, kFormatFloat32, INT32_MIN,
                                kInf},
                    NoFrameCase{"ChmFormat4", EntryPoint::Chm, 1, 4, 3, 0.0625f},
                    NoFrameCase{"ChmPassThroughFormat2", EntryPoint::Chm, 2, 2, 5, 0.015625f},
                    NoFrameCase{"ChmPassThroughNegativeFrames", EntryPoint::Chm, -1, kFormatInt16, -1, 1.0f}),
    caseName<NoFrameCase>);

TEST(NoFrames, BlockDecayRaisesTheDecayToTheFrameCountAsAFloat) {
  // 2^30 + 33 frames count as 2^30 (the nearest float); unknown format, so
  // no frame runs.
  const float decay = 1.0f - 0x1p-24f;
  constexpr int32_t kFrames = (1 << 30) + 33;
  const float asFloat = static_cast<float>(0.5 * std::pow(static_cast<double>(decay), 1073741824.0));
  const float asInteger = static_cast<float>(0.5 * std::pow(static_cast<double>(decay), 1073741857.0));
  ASSERT_NE(asFloat, asInteger);
  for (EntryPoint entry : {EntryPoint::Chs, EntryPoint::Chm}) {
    ChCoefs coefs;
    coefs.meterDecay = decay;
    orvhost::Stream stream = openStream(entry, coefs);
    setStateFloat(stream.states(), kChsStateLevelIn0, 0.5f);
    BufferStruct buffer{};
    buffer.channel[0].format = 2;
    stream.process(buffer, 1, kFrames, buffer);
    EXPECT_EQ(stateFloat(stream.states(), kChsStateLevelIn0), asFloat);
  }
}

}  // namespace
}  // namespace orvtest
