// The gain computer seen through OrvCHSproc and OrvCHMproc: the target
// gain of the linked detector, the look-ahead window and release, the
// fixed-point smoother's steady state, and the comparison rules on signed
// zeros and NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "LimiterHarness.h"

namespace orvtest {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Transparent smoother, no window, no delay, instant release: the frame's
// fixed-point gain is its target, scaled by 2^31 (sumPrev1 holds it).
ChCoefs transparent(float threshold) {
  ChCoefs c;
  c.threshold = threshold;
  return c;
}

struct DetectorCase {
  float x0, x1;
  float target;
};

class LinkedDetector : public testing::TestWithParam<DetectorCase> {};

TEST_P(LinkedDetector, OneGainFromTheLargerMagnitude) {
  const DetectorCase& c = GetParam();
  orvhost::Stream stream = openStream(EntryPoint::Chs, transparent(0.5f));
  Samples input = constantStereo(kFormatFloat32, 1, bitsOf(c.x0), bitsOf(c.x1));
  const Samples output = processAll(stream, input, 2);

  EXPECT_EQ(static_cast<int32_t>(stream.states()[kChsStateSumPrev1]),
            static_cast<int32_t>(static_cast<double>(c.target) * 2147483648.0));
  // Both channels carry the same gain (outputs are -gain * sample here).
  for (int ch = 0; ch < 2; ++ch) {
    const float x = ch == 0 ? c.x0 : c.x1;
    if (std::isnan(x)) {
      EXPECT_TRUE(std::isnan(output.getFloat(static_cast<size_t>(ch))));
    } else {
      EXPECT_EQ(output.getFloat(static_cast<size_t>(ch)), -c.target * x) << "channel " << ch;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, LinkedDetector,
                         testing::Values(DetectorCase{0.125f, 1.0f, -0.5f},  // channel 1 sets channel 0's gain
                                         DetectorCase{1.0f, 0.125f, -0.5f},  // and the other way round
                                         DetectorCase{1.0f, -1.0f, -0.5f},   // equal magnitudes: as either alone
                                         DetectorCase{-0.75f, 0.0f, -0.5f / 0.75f},
                                         DetectorCase{0.5f, 0.25f, -1.0f},            // peak equal to the threshold
                                         DetectorCase{0.0f, 0.0f, -1.0f},             // silence
                                         DetectorCase{kNaN, 0.75f, -1.0f},            // NaN in channel 0: unity
                                         DetectorCase{0.75f, kNaN, -0.5f / 0.75f}));  // NaN in 1 passed over

// Channel 0 steady at 0.25 shows the gain of every frame (output -g/4);
// channel 1 carries one peak of twice the threshold (target -0.5).
struct WindowCase {
  int32_t lookahead;
  float release;
  int32_t windowFrames;
  double releaseStart = 0.0;  // the release state the stream starts from
};

class WindowAndRelease : public testing::TestWithParam<WindowCase> {};

TEST_P(WindowAndRelease, HoldsAPeakForTheWindowThenReleases) {
  const WindowCase& c = GetParam();
  ChCoefs coefs = transparent(0.5f);
  coefs.lookahead = c.lookahead;
  coefs.release = c.release;
  const int32_t peakFrame = 2 * c.windowFrames + 10;
  const int32_t frames = peakFrame + 3 * c.windowFrames + 40;
  Samples input = constantStereo(kFormatFloat32, frames, bitsOf(0.25f), bitsOf(0.0f));
  input.setFloat(2 * static_cast<size_t>(peakFrame) + 1, 1.0f);

  orvhost::Stream stream = openStream(EntryPoint::Chs, coefs);
  setStateDouble(stream.states(), kChsStateReleaseState, c.releaseStart);
  const Samples output = processAll(stream, input, 2);

  // From an all-zero ring the first windowFrames - 1 frames are silent;
  // then the gain falls from 0.0 at the release rate.
  double smoothed = c.releaseStart;
  for (int32_t n = 0; n < frames; ++n) {
    double windowMax = -1.0;
    if (n < c.windowFrames - 1) {
      windowMax = 0.0;
    } else if (n >= peakFrame && n < peakFrame + c.windowFrames) {
      windowMax = -0.5;
    }
    smoothed = smoothed > windowMax ? windowMax + (smoothed - windowMax) * c.release : windowMax;
    const float expected = n >= c.lookahead ? -static_cast<float>(smoothed) * 0.25f : 0.0f;
    ASSERT_EQ(output.getFloat(2 * static_cast<size_t>(n)), expected) << "frame " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Lookaheads, WindowAndRelease,
                         testing::Values(WindowCase{0, 0.0f, 1}, WindowCase{1, 0.0f, 1}, WindowCase{2, 0.0f, 2},
                                         WindowCase{3, 0.0f, 4}, WindowCase{4, 0.0f, 4}, WindowCase{5, 0.0f, 8},
                                         WindowCase{64, 0.0f, 64}, WindowCase{4, 0.5f, 4}, WindowCase{5, 0.75f, 8},
                                         WindowCase{64, 0.9f, 64},
                                         // Release 1.0 holds the deepest reduction: from an all-zero ring
                                         // that is silence, from unity the peak's -0.5.
                                         WindowCase{4, 1.0f, 4}, WindowCase{1, 1.0f, 1, -1.0}));

struct SmootherCase {
  int32_t rampLength, flatLength, sumShift;
  float gain;
  int32_t sum;
};

class SmootherSteadyState : public testing::TestWithParam<SmootherCase> {};

TEST_P(SmootherSteadyState, UnityTargetGivesRampTimesSpanOverShift) {
  const SmootherCase& c = GetParam();
  ChCoefs coefs = transparent(2.0f);
  coefs.rampLength = c.rampLength;
  coefs.flatLength = c.flatLength;
  coefs.sumShift = c.sumShift;
  for (EntryPoint entry : {EntryPoint::Chs, EntryPoint::Chm}) {
    const int32_t frames = 2 * c.rampLength + c.flatLength + 8;
    Samples input = constantStereo(kFormatFloat32, frames, bitsOf(0.25f), bitsOf(0.25f));
    orvhost::Stream stream = openStream(entry, coefs);
    const Samples output = processAll(stream, input, 1);
    EXPECT_EQ(static_cast<int32_t>(stream.states()[kChsStateSumPrev1]), c.sum);
    EXPECT_EQ(static_cast<int32_t>(stream.states()[kChsStateSumPrev2]), c.sum);
    EXPECT_EQ(output.getFloat(2 * static_cast<size_t>(frames - 1)), -c.gain * 0.25f);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, SmootherSteadyState,
    testing::Values(SmootherCase{1, 0, 0, -1.0f, INT32_MIN}, SmootherCase{16, 0, 8, -1.0f, INT32_MIN},
                    SmootherCase{3, 0, 4, -0.5625f, -9 * (1 << 27)}, SmootherCase{4, 4, 5, -1.0f, INT32_MIN},
                    SmootherCase{2, 0, 3, -0.5f, -(1 << 30)}, SmootherCase{1, 0, 20, -0x1p-20f, -(1 << 11)},
                    SmootherCase{1, 0, 32, -1.0f, INT32_MIN},     // shift 32 acts as 0
                    SmootherCase{1, 0, 33, -0.5f, -(1 << 30)}));  // and 33 as 1

// Which of two equal or unordered values a comparison keeps shows in the
// sign of a zero or in a NaN; one float frame on channel 0.
struct StateRuleCase {
  const char* name;
  int32_t lookahead;
  float threshold;
  double releaseState;
  float gainMeter;
  float x0;
  double releaseAfter;  // compared bit for bit
  float gainMeterAfter;
};

class ComparisonRules : public testing::TestWithParam<StateRuleCase> {};

TEST_P(ComparisonRules, OnlyAStrictlyGreaterStoredValueStays) {
  const StateRuleCase& c = GetParam();
  ChCoefs coefs = transparent(c.threshold);
  coefs.lookahead = c.lookahead;
  coefs.release = 0.5f;
  for (EntryPoint entry : {EntryPoint::Chs, EntryPoint::Chm}) {
    orvhost::Stream stream = openStream(entry, coefs);
    setStateDouble(stream.states(), kChsStateReleaseState, c.releaseState);
    setStateFloat(stream.states(), kChsStateGainMeter, c.gainMeter);
    Samples input = constantStereo(kFormatFloat32, 1, bitsOf(c.x0), bitsOf(0.0f));
    processAll(stream, input, 1);
    const double release = stateDouble(stream.states(), kChsStateReleaseState);
    uint64_t got, want;
    std::memcpy(&got, &release, 8);
    std::memcpy(&want, &c.releaseAfter, 8);
    EXPECT_EQ(got, want) << "releaseState " << release << ", expected " << c.releaseAfter;
    EXPECT_EQ(stream.states()[kChsStateGainMeter], bitsOf(c.gainMeterAfter));
  }
}

INSTANTIATE_TEST_SUITE_P(SignedZerosAndNaN, ComparisonRules,
                         testing::Values(
                             // +inf gives the target -0.0; the window keeps it over the ring's +0.0.
                             StateRuleCase{"WindowKeepsTargetOnEquality", 2, 0.5f, -1.0, -1.0f, kInf, -0.0, 0.0f},
                             // The release state +0.0 is not above the target -0.0: J is the target.
                             StateRuleCase{"ReleaseTakesTargetOnEquality", 0, 0.5f, 0.0, -1.0f, kInf, -0.0, 0.0f},
                             // Threshold 0.0: target +0.0, and the release state -0.0 gives way.
                             StateRuleCase{"ReleaseMinusZeroGivesWay", 0, 0.0f, -0.0, -1.0f, 1.0f, 0.0, 0.0f},
                             StateRuleCase{"NaNReleaseStateTakesWindow", 0, 0.5f, std::nan(""), -1.0f, 1.0f, -0.5,
                                           -0.5f},
                             // The first frame of a window reads the zero ring: gain +0.0.
                             StateRuleCase{"GainMeterMinusZeroGivesWay", 2, 0.5f, 0.0, -0.0f, 0.25f, 0.0, 0.0f},
                             StateRuleCase{"GainMeterNaNGivesWay", 0, 0.5f, -1.0, kNaN, 1.0f, -0.5, -0.5f},
                             StateRuleCase{"GainMeterZeroStays", 0, 0.5f, -1.0, 0.0f, 1.0f, -0.5, 0.0f},
                             StateRuleCase{"NaNThresholdGivesUnity", 0, kNaN, -1.0, -1.0f, 1.0f, -1.0, -1.0f},
                             // Threshold 0.0 and a peak above it: full reduction.
                             StateRuleCase{"ZeroThresholdSilences", 0, 0.0f, -1.0, -1.0f, 0.25f, 0.0, 0.0f}),
                         caseName<StateRuleCase>);

TEST(GainComputer, PassesOverANaNWindowLevelInTheRing) {
  ChCoefs coefs = transparent(0.5f);
  coefs.lookahead = 2;
  orvhost::Stream stream = openStream(EntryPoint::Chs, coefs);
  stream.ring()[1] = bitsOf(kNaN);  // the cell the first window pass reads
  Samples input = constantStereo(kFormatFloat32, 1, bitsOf(0.25f), bitsOf(0.25f));
  processAll(stream, input, 2);
  // A 0.0 there would have given silence; the NaN leaves the unity target.
  EXPECT_EQ(stateDouble(stream.states(), kChsStateReleaseState), -1.0);
  EXPECT_EQ(static_cast<int32_t>(stream.states()[kChsStateSumPrev1]), INT32_MIN);
}

}  // namespace
}  // namespace orvtest
