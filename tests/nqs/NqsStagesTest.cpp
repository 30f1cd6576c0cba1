// The detector and output stages: the detector peak of the input stage,
// the allpass sections and their switch, and the delay lines. The detector
// peak is read back as the release state: with release 0.0 it holds the
// frame's target gain, -threshold / peak.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "NqsHarness.h"

namespace orvtest {
namespace {

constexpr float kThreshold = 0.25f;  // at the 24-bit scale

HostMemory detectorStream() {
  HostMemory h = transparentStream();
  h.setCoef(kNqsCoefThreshold, kThreshold * 0x1p-23f);
  h.setCoef(kNqsCoefInputGain0, 1.0f);
  h.setCoef(kNqsCoefInputGain1, 1.0f);
  return h;
}

double targetFor(float peak) { return static_cast<double>((0.0f - kThreshold) / peak); }

struct PeakCase {
  float in0;
  float in1;
  double expectedTarget;
};

TEST(NqsDetector, PeakOfTheTwoGainedSamples) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const PeakCase cases[] = {
      {0.5f, -0.5f, targetFor(0.5f)}, {0.5f, -2.0f, targetFor(2.0f)},
      {-2.0f, nan, targetFor(2.0f)},  {nan, 5.0f, -1.0},  // a NaN peak asks for no reduction
      {0.125f, 0.0f, -1.0},
  };
  for (const PeakCase& c : cases) {
    HostMemory h = detectorStream();
    Block b = gridBlock(2, {c.in0}, {c.in1});
    callLibrary(h, b);
    EXPECT_EQ(h.releaseState(), c.expectedTarget) << c.in0 << ", " << c.in1;
  }
}

// One channel, the three coefficients 0.5, state zero: a gained 1.0 gives
// every section 0.5 (the peak stays 1.0); a following 0.0 gives every
// section ((0.0 - 0.5) * 0.5) + 1.0 = 0.75, which becomes the peak.
TEST(NqsDetector, AllpassSectionsRunSideBySide) {
  HostMemory h = detectorStream();
  for (int word : {kNqsCoefAllpassCoef1, kNqsCoefAllpassCoef2, kNqsCoefAllpassCoef3}) {
    h.setCoef(word, 0.5f);
  }
  Block first = gridBlock(1, {1.0f});
  callLibrary(h, first);
  EXPECT_EQ(h.releaseState(), targetFor(1.0f));
  Block second = gridBlock(1, {0.0f});
  callLibrary(h, second);
  EXPECT_EQ(h.releaseState(), targetFor(0.75f));
  for (int element : {0, 4, 8}) {
    EXPECT_EQ(h.stateFloat(kNqsStateAllpassState + element), 0.0f) << "element " << element;
    EXPECT_EQ(h.stateFloat(kNqsStateAllpassState + element + 1), 0.75f) << "element " << element + 1;
  }
}

// -0.0 switches the detector off: no section runs and all twelve words keep
// their exact bits. NaN switches it on: section 1's outputs are NaN and
// are passed over, sections 2 and 3 still feed the peak.
TEST(NqsDetector, AllpassSwitch) {
  const uint32_t signalling = 0x7FA00000u;
  {
    HostMemory h = detectorStream();
    h.setCoef(kNqsCoefAllpassCoef1, -0.0f);
    h.setCoef(kNqsCoefAllpassCoef2, 0.5f);
    for (int i = 0; i < 12; ++i) h.states[kNqsStateAllpassState + i] = signalling + static_cast<uint32_t>(i);
    Block b = gridBlock(2, {1.0f, 1.0f}, {1.0f, 1.0f});
    callLibrary(h, b);
    for (int i = 0; i < 12; ++i) {
      EXPECT_EQ(h.states[kNqsStateAllpassState + i], signalling + static_cast<uint32_t>(i)) << "element " << i;
    }
    EXPECT_EQ(h.releaseState(), targetFor(1.0f));
  }
  {
    HostMemory h = detectorStream();
    h.setCoef(kNqsCoefAllpassCoef1, std::numeric_limits<float>::quiet_NaN());
    h.setCoef(kNqsCoefAllpassCoef2, 0.0f);  // output = previous input
    h.setCoef(kNqsCoefAllpassCoef3, 0.0f);
    h.setState(kNqsStateAllpassState + 6, 4.0f);  // channel 1, section 2, previous input
    Block b = gridBlock(2, {1.0f}, {-1.0f});
    callLibrary(h, b);
    EXPECT_EQ(h.releaseState(), targetFor(4.0f));
    EXPECT_TRUE(std::isnan(h.stateFloat(kNqsStateAllpassState + 1)));
    EXPECT_TRUE(std::isnan(h.stateFloat(kNqsStateAllpassState + 3)));
    const float previousInputs[6] = {1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f};
    for (int section = 0; section < 6; ++section) {
      EXPECT_EQ(h.stateFloat(kNqsStateAllpassState + 2 * section), previousInputs[section]) << section;
    }
  }
}

// Look-ahead 3 (a window of 4 frames): the all-zero ring gives silence for
// the first three frames, then each channel's sample of three frames before.
TEST(NqsOutputStage, DelaysEachChannelByTheLookahead) {
  HostMemory h = transparentStream();
  h.setCoef(kNqsCoefLookahead, 3);
  h.setCoef(kNqsCoefRingSize, 4 + 2 + 6);
  h.ring.assign(12, 0u);
  std::vector<float> in0, in1;
  for (int k = 0; k < 12; ++k) {
    in0.push_back(static_cast<float>(10 + k));
    in1.push_back(static_cast<float>(-100 - k));
  }
  Block b = gridBlock(2, in0, in1);
  callLibrary(h, b);
  for (int32_t k = 0; k < 12; ++k) {
    EXPECT_EQ(gridOutput(b, 0, k), k < 3 ? 0.0 : in0[k - 3]) << "frame " << k;
    EXPECT_EQ(gridOutput(b, 1, k), k < 3 ? 0.0 : in1[k - 3]) << "frame " << k;
  }
}

}  // namespace
}  // namespace orvtest
