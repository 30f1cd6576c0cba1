// The requantiser through the deliverable: dither generator and pattern,
// the reference value of each dither mode, rounding down, saturation,
// masks and the error-history slots. Built on the transparent stream, so
// the value entering the requantiser is the input at the 24-bit scale.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "NqsHarness.h"

namespace orvtest {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(NqsDitherGenerator, TwoStepsPerFrameOnOneChannelAndOnTwo) {
  for (int32_t channels : {1, 2}) {
    HostMemory h = transparentStream();
    h.setCoef(kNqsCoefDitherMode, 0);
    h.setState(kNqsStateDitherSeed, 0);
    const uint32_t patternWords[2] = {0x7FA00001u, 0xFFA00002u};  // signalling NaNs: random mode leaves them
    h.states[kNqsStatePatternRamp] = patternWords[0];
    h.states[kNqsStatePatternSign] = patternWords[1];
    Block one = gridBlock(channels, {0.0f}, {0.0f});
    callLibrary(h, one);
    EXPECT_EQ(h.stateInt(kNqsStateDitherSeed), 11863284) << channels << " channels";
    callLibrary(h, one);
    EXPECT_EQ(h.stateInt(kNqsStateDitherSeed), 572350984) << channels << " channels";
    EXPECT_EQ(h.states[kNqsStatePatternRamp], patternWords[0]);
    EXPECT_EQ(h.states[kNqsStatePatternSign], patternWords[1]);
  }
}

// patternStep 0.25 from ramp 0.25 and sign 0.5: the ramp runs with period 3
// and the sign with period 2; channel 0 takes ramp + sign, channel 1 ramp - sign.
TEST(NqsPatternDither, SequenceOfSixFramesRepeats) {
  HostMemory h = transparentStream();
  h.setCoef(kNqsCoefDitherAmplitude, 4);  // the pattern's factor, unscaled in pattern mode
  h.setCoef(kNqsCoefPatternStep, 0.25f);
  h.setState(kNqsStatePatternRamp, 0.25f);
  h.setState(kNqsStatePatternSign, 0.5f);
  const float ramp[6] = {0.0f, -0.25f, 0.25f, 0.0f, -0.25f, 0.25f};
  const float sum[6] = {-0.5f, 0.25f, -0.25f, 0.5f, -0.75f, 0.75f};
  const float difference[6] = {0.5f, -0.75f, 0.75f, -0.5f, 0.25f, -0.25f};
  for (int frame = 0; frame < 12; ++frame) {
    Block b = gridBlock(2, {100.0f}, {-100.0f});
    callLibrary(h, b);
    const int i = frame % 6;
    EXPECT_EQ(h.stateFloat(kNqsStatePatternRamp), ramp[i]) << "frame " << frame;
    EXPECT_EQ(h.stateFloat(kNqsStatePatternSign), frame % 2 == 0 ? -0.5f : 0.5f) << "frame " << frame;
    EXPECT_EQ(gridOutput(b, 0, 0), 100.0 + 4.0 * sum[i]) << "frame " << frame;
    EXPECT_EQ(gridOutput(b, 1, 0), -100.0 + 4.0 * difference[i]) << "frame " << frame;
  }
}

TEST(NqsPatternDither, RampRestartsWhenItWouldExceedTheStep) {
  HostMemory h = transparentStream();
  h.setCoef(kNqsCoefPatternStep, 0.25f);
  h.setState(kNqsStatePatternRamp, 1.0f);
  Block b = gridBlock(1, {0.0f});
  callLibrary(h, b);
  EXPECT_EQ(h.stateFloat(kNqsStatePatternRamp), 0.25f);
}

// The fed-back error: in random mode against the value on entry (so it
// holds the dither), in pattern mode against the dithered value.
TEST(NqsRequantiser, ReferenceValueOfEachDitherMode) {
  {
    HostMemory h = transparentStream();
    h.setCoef(kNqsCoefDitherMode, 0);
    h.setCoef(kNqsCoefDitherAmplitude, 1);
    Block b = gridBlock(2, {10.0f}, {10.0f});
    callLibrary(h, b);
    EXPECT_EQ(gridOutput(b, 0, 0), 10.0);
    EXPECT_EQ(gridOutput(b, 1, 0), 10.0);
    EXPECT_EQ(h.history[2], 0.0);
    EXPECT_EQ(h.history[6], 0.0);
  }
  {
    HostMemory h = transparentStream();
    h.setCoef(kNqsCoefDitherAmplitude, 1);
    h.setState(kNqsStatePatternSign, 0.5f);
    Block b = gridBlock(2, {10.0f}, {10.0f});
    callLibrary(h, b);
    EXPECT_EQ(gridOutput(b, 0, 0), 10.0);  // 9.5 rounded
    EXPECT_EQ(gridOutput(b, 1, 0), 11.0);  // 10.5 rounded
    EXPECT_EQ(h.history[2], 0.5);
    EXPECT_EQ(h.history[6], 0.5);
    EXPECT_EQ(h.stateFloat(kNqsStatePatternSign), -0.5f);
  }
}

TEST(NqsRequantiser, RoundsHalvesUpwards) {
  HostMemory h = transparentStream();
  Block b = gridBlock(1, {2.5f, -2.5f, -2.6f, 7.0f});
  callLibrary(h, b);
  EXPECT_EQ(gridOutput(b, 0, 0), 3.0);
  EXPECT_EQ(gridOutput(b, 0, 1), -2.0);
  EXPECT_EQ(gridOutput(b, 0, 2), -3.0);
  EXPECT_EQ(gridOutput(b, 0, 3), 7.0);
  EXPECT_EQ(h.history[2], 0.5);  // 3 - 2.5
  EXPECT_EQ(h.history[3], 0.5);  // -2 - -2.5
}

// With zero input, no offset and a weight of 1.0 on the error one frame
// back, the value rounded down is minus that history slot, so any double
// reaches the floor and the clamp.
struct FloorCase {
  double value;
  int32_t expected;
};

TEST(NqsRequantiser, FloorsAndSaturatesEveryDouble) {
  const FloorCase cases[] = {
      {2.5, 2},
      {-0.5, -1},
      {-2.5, -3},
      {0.0, 0},
      {-0.0, 0},
      {1e-300, 0},
      {-1e-300, -1},
      {8388606.999, 8388606},
      {8388607.0, 8388607},
      {8388607.9, 8388607},
      {8388608.0, 8388607},
      {1e12, 8388607},
      {kInf, 8388607},
      {-8388607.5, -8388608},
      {-8388608.0, -8388608},
      {-8388608.5, -8388608},
      {-3e9, -8388608},
      {-kInf, -8388608},
      {kNaN, -8388608},
      {2147483648.5, 8388607},
  };
  for (const FloorCase& c : cases) {
    HostMemory h = transparentStream();
    h.setCoef(kNqsCoefShapeCoef1, 0.0f);
    h.setCoef(kNqsCoefQuantum, 0);
    h.history[1] = -c.value;
    Block b = gridBlock(1, {0.0f});
    callLibrary(h, b);
    EXPECT_EQ(gridOutput(b, 0, 0), c.expected) << "value " << c.value;
    EXPECT_EQ(h.history[2], c.expected) << "stored error for " << c.value;
  }
}

struct MaskCase {
  int32_t quantum;
  int32_t mask;
  double value;      // before the offset
  int32_t expected;  // after the mask
};

TEST(NqsRequantiser, MaskAppliesAfterTheClampAndFeedsTheError) {
  const MaskCase cases[] = {
      {256, -256, 127.9, 0},         {256, -256, 128.0, 256},         {256, -256, -128.0, 0},
      {256, -256, -128.5, -256},     {256, -256, 8388607.0, 8388352}, {256, -256, -9e9, -8388608},
      {1, 0xFFFFFF, -1.0, 16777215}, {1, 0xFFFFFF, 5.0, 5},           {1, 0, 5.0, 0},
  };
  for (const MaskCase& c : cases) {
    HostMemory h = transparentStream();
    h.setCoef(kNqsCoefShapeCoef1, 0.0f);
    h.setCoef(kNqsCoefQuantum, c.quantum);
    h.setCoef(kNqsCoefOutputMask, c.mask);
    h.history[1] = -c.value;
    Block b = gridBlock(1, {0.0f});
    callLibrary(h, b);
    EXPECT_EQ(h.history[2], c.expected) << "value " << c.value << " mask " << c.mask;
  }
}

// The floor, clamp and mask cases in a call long enough for the fast
// kernel (look-ahead 4, the ring it requires, 64 frames; the check build
// also compares it with the literal loop): silence, so frame 0 of either
// channel is the history value (plus half the quantum) rounded down,
// saturated and masked.
TEST(NqsRequantiser, KernelCallsFloorSaturateAndMaskEveryDouble) {
  const MaskCase cases[] = {
      {0, -1, 2.5, 2},
      {0, -1, -0.5, -1},
      {0, -1, -0.0, 0},
      {0, -1, 1e-300, 0},
      {0, -1, -1e-300, -1},
      {0, -1, 8388606.999, 8388606},
      {0, -1, 8388607.9, 8388607},
      {0, -1, kInf, 8388607},
      {0, -1, -8388608.5, -8388608},
      {0, -1, -kInf, -8388608},
      {0, -1, kNaN, -8388608},
      {0, -1, 2147483648.5, 8388607},
      {256, -256, 127.9, 0},
      {256, -256, -128.5, -256},
      {256, -256, 8388607.0, 8388352},
      {256, -256, kNaN, -8388608},
      {0, -8388608, 8388607.0, 0},
      {0, -8388608, -0.5, -8388608},
      {1, 0xFFFFFF, -1.0, 16777215},
      {0, -255, 301.0, 257},
  };
  constexpr int32_t kLookahead = 4;
  constexpr int32_t kRamp = 16;
  constexpr int32_t kFrames = 64;
  for (const MaskCase& c : cases) {
    HostMemory h = transparentStream();
    h.setCoef(kNqsCoefShapeCoef1, 0.0f);
    h.setCoef(kNqsCoefQuantum, c.quantum);
    h.setCoef(kNqsCoefOutputMask, c.mask);
    h.setCoef(kNqsCoefRampLength, kRamp);
    h.setCoef(kNqsCoefSumShift, 8);
    h.setCoef(kNqsCoefLookahead, kLookahead);
    const int32_t ring = kLookahead + 2 * kRamp + 2 * kLookahead;
    h.setCoef(kNqsCoefRingSize, ring);
    h.ring.assign(static_cast<size_t>(ring), 0u);
    h.history[1] = -c.value;
    h.history[5] = -c.value;
    Block b = Block::interleaved(2, kFrames, kFormatFloat32);
    for (int32_t k = 0; k < kFrames; ++k) {
      b.setInput(0, k, 0.0f);
      b.setInput(1, k, 0.0f);
    }
    callLibrary(h, b);
    EXPECT_EQ(gridOutput(b, 0, 0), c.expected) << "value " << c.value << " mask " << c.mask;
    EXPECT_EQ(gridOutput(b, 1, 0), c.expected) << "value " << c.value << " mask " << c.mask;
  }
}

// historyPos 7 on two channels: channel 0 reads slots 7 and 0 and writes 1,
// channel 1 reads 3 and 4 and writes 5; slots 2 and 6 are not touched.
TEST(NqsRequantiser, ErrorHistorySlotsWrapModuloEight) {
  for (int32_t channels : {2, 1}) {
    HostMemory h = transparentStream();
    h.setCoef(kNqsCoefShapeCoef2, 1.0f);
    h.setCoef(kNqsCoefShapeCoef1, 1.0f);  // weight 2.0
    h.setCoef(kNqsCoefQuantum, 0);
    h.setState(kNqsStateHistoryPos, 7);
    for (int i = 0; i < 8; ++i) {
      h.history[i] = -static_cast<double>(1 << (2 * i));  // every pair of slots gives its own sum
    }
    const std::array<double, 8> before = h.history;
    Block b = gridBlock(channels, {0.0f}, {0.0f});
    callLibrary(h, b);
    const double q0 = -(before[7] + 2.0 * before[0]);
    EXPECT_EQ(gridOutput(b, 0, 0), q0);
    EXPECT_EQ(h.history[1], q0);
    EXPECT_EQ(h.stateInt(kNqsStateHistoryPos), 0);
    if (channels == 2) {
      const double q1 = -(before[3] + 2.0 * before[4]);
      EXPECT_EQ(gridOutput(b, 1, 0), q1);
      EXPECT_EQ(h.history[5], q1);
      for (int untouched : {0, 2, 3, 4, 6, 7}) {
        EXPECT_EQ(h.history[untouched], before[untouched]) << "slot " << untouched;
      }
    } else {
      for (int untouched : {0, 2, 3, 4, 5, 6, 7}) {
        EXPECT_EQ(h.history[untouched], before[untouched]) << "slot " << untouched;
      }
    }
  }
}

// A historyPos outside 0..7 reads and writes the slots of historyPos & 7,
// never outside the host's 8 doubles.
TEST(NqsRequantiser, HistoryPosOutsideTheRangeStaysInsideTheHistory) {
  for (int32_t pos : {8, 13, 1000000, -1, -8, INT32_MIN, INT32_MAX}) {
    HostMemory h = transparentStream();
    h.setCoef(kNqsCoefShapeCoef2, 1.0f);
    h.setCoef(kNqsCoefShapeCoef1, 1.0f);
    for (int i = 0; i < 8; ++i) {
      h.history[i] = -static_cast<double>(1 << (2 * i));
    }
    HostMemory inRange = h;
    h.setState(kNqsStateHistoryPos, pos);
    inRange.setState(kNqsStateHistoryPos, static_cast<int32_t>(static_cast<uint32_t>(pos) & 7u));
    Block b = gridBlock(2, {3.0f, 5.0f}, {-4.0f, 6.0f});
    Block inRangeBlock = b;
    callLibrary(h, b);
    callLibrary(inRange, inRangeBlock);
    const std::vector<std::string> diff = differences(h, b, inRange, inRangeBlock);
    EXPECT_TRUE(diff.empty()) << "historyPos " << pos << ": " << diff.front();
  }
}

TEST(NqsRequantiser, NaNReachesTheChannelsNextTwoFramesOnly) {
  HostMemory h = transparentStream();
  h.setCoef(kNqsCoefShapeCoef2, 0.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Block b = gridBlock(2, {nan, 10.0f, 10.0f, 10.0f, 10.0f}, {1.0f, 2.0f, 3.0f, 4.0f, 5.0f});
  callLibrary(h, b);
  const double channel0[5] = {-8388608.0, -8388608.0, -8388608.0, 10.0, 10.0};
  for (int32_t k = 0; k < 5; ++k) {
    EXPECT_EQ(gridOutput(b, 0, k), channel0[k]) << "frame " << k;
    EXPECT_EQ(gridOutput(b, 1, k), k + 1.0) << "frame " << k;
  }
}

}  // namespace
}  // namespace orvtest
