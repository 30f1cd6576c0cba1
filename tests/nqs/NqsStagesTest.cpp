// The detector and output stages: the detector peak of the input stage,
// the allpass sections and their switch, and the delay lines. The detector
// peak is read back as the release state: with release 0.0 it holds the
// frame's target gain, -threshold / peak.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "NqsHarness.h"
#include "OrvSettings.h"
#include "OrvTestBits.h"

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

// NaNs that meet in the allpass sections: one call long enough for the
// fast kernel against the same frames in calls too short for it (the
// literal loop). Where two NaNs meet, the one kept must be the literal
// loop's: the gained sample over the previous output, the difference over
// the coefficient, the product over the previous input, the input gain
// over the sample; a NaN in one section or channel must stay in its lane.
struct NanSample {
  int channel;  // -1: none
  int32_t frame;
  uint32_t bits;
};

struct AllpassNanCase {
  const char* name;
  int32_t channels;
  int32_t format;
  std::vector<std::pair<int, uint32_t>> coefs;   // coefficient words set to these bits
  std::vector<std::pair<int, uint32_t>> states;  // allpass elements set to these bits
  NanSample sample;
};

void PrintTo(const AllpassNanCase& c, std::ostream* os) { *os << c.name; }

constexpr NanSample kNoNan = {-1, 0, 0u};
constexpr int kGain0 = kNqsCoefInputGain0;
constexpr int kGain1 = kNqsCoefInputGain1;
constexpr int kCoef1 = kNqsCoefAllpassCoef1;
constexpr int kCoef2 = kNqsCoefAllpassCoef2;
constexpr int kCoef3 = kNqsCoefAllpassCoef3;

const AllpassNanCase kAllpassNanCases[] = {
    {"SampleOverOutput", 2, kFormatFloat32, {}, {{7, 0x7FC00011u}}, {1, 8, 0xFFC00022u}},
    {"DifferenceOverCoefficient", 2, kFormatFloat32, {{kCoef2, 0x7FC00033u}}, {{5, 0x7FA00044u}}, kNoNan},
    {"ProductOverInput", 2, kFormatFloat32, {{kCoef3, 0x7FC00055u}}, {{10, 0xFFC00066u}, {8, 0x7F800067u}}, kNoNan},
    {"ChannelZeroSample", 2, kFormatFloat32, {{kCoef1, 0x7FC00088u}}, {{3, 0xFFC00089u}}, {0, 30, 0x7FC00077u}},
    {"GainOverSample", 2, kFormatFloat32, {{kGain1, 0x7FC00099u}}, {{11, 0x7FC0009Au}}, {1, 99, 0x7FC000AAu}},
    {"Int16GainAndStates", 2, kFormatInt16, {{kGain0, 0xFFC000BBu}}, {{1, 0x7FC000BCu}, {6, 0x7FC000BDu}}, kNoNan},
    {"MonoSections",
     1,
     kFormatFloat32,
     {{kCoef3, 0x7FC000CCu}},
     {{1, 0x7FC000CDu}, {8, 0xFFC000CEu}, {2, 0x7F8000CFu}, {11, 0x7FC000D0u}},
     {0, 98, 0x7FC000D1u}},
};

class NqsAllpassNans : public testing::TestWithParam<AllpassNanCase> {};

#if defined(__SANITIZE_ADDRESS__)
// True when the case's NaN sample meets a NaN input gain of its channel.
bool gainMeetsSample(const AllpassNanCase& c) {
  const int gainWord = c.sample.channel == 0 ? kGain0 : kGain1;
  for (const auto& [word, bits] : c.coefs) {
    if (c.sample.channel >= 0 && word == gainWord && std::isnan(floatOf(bits))) {
      return true;
    }
  }
  return false;
}
#endif

TEST_P(NqsAllpassNans, KernelKeepsTheLiteralLoopsNans) {
  const AllpassNanCase& c = GetParam();
#if defined(__SANITIZE_ADDRESS__)
  // Which of two NaNs a product keeps follows the order of its operands in
  // the machine code. The literal loop's gained sample leaves that order to
  // the compiler, which under the sanitizers keeps the sample's NaN rather
  // than the input gain's, as the fast path and the uninstrumented builds do.
  if (gainMeetsSample(c)) {
    GTEST_SKIP() << "the instrumented literal loop orders the input gain's product otherwise";
  }
#endif
  constexpr int32_t kFrames = 100;  // whole groups of four, the last frame's gained samples kept as states
  constexpr int32_t kShortCall = 10;
  constexpr int32_t kLookahead = 4;
  HostMemory h = transparentStream();
  h.setCoef(kNqsCoefThreshold, 0.25f);
  h.setCoef(kNqsCoefRelease, 0.999f);
  h.setCoef(kNqsCoefLookahead, kLookahead);
  const int32_t ring = orvhost::requiredRingSize(orvhost::EntryPoint::Nqs, kLookahead, 1, 0);
  h.setCoef(kNqsCoefRingSize, ring);
  h.ring.assign(static_cast<size_t>(ring), 0u);
  h.setCoef(kCoef1, 0.5f);
  h.setCoef(kCoef2, -0.25f);
  h.setCoef(kCoef3, 0.125f);
  for (int i = 0; i < 12; ++i) {
    h.setState(kNqsStateAllpassState + i, static_cast<float>(i - 6) * 0.375f);
  }
  for (const auto& [word, bits] : c.coefs) h.coefs[static_cast<size_t>(word)] = bits;
  for (const auto& [element, bits] : c.states) h.states[static_cast<size_t>(kNqsStateAllpassState + element)] = bits;

  const auto fill = [&](Block& b, int32_t from) {
    for (int32_t k = 0; k < b.frames; ++k) {
      for (int ch = 0; ch < c.channels; ++ch) {
        const int32_t frame = from + k;
        const float v = static_cast<float>((frame * 37 + ch * 11) % 200 - 100) / 80.0f;
        if (c.format == kFormatInt16) {
          b.setInput(ch, k, static_cast<int16_t>(v * 20000.0f));
        } else {
          b.setInput(ch, k, ch == c.sample.channel && frame == c.sample.frame ? floatOf(c.sample.bits) : v);
        }
      }
    }
  };
  HostMemory whole = h;
  Block wholeBlock = Block::interleaved(c.channels, kFrames, c.format);
  fill(wholeBlock, 0);
  callLibrary(whole, wholeBlock);
  HostMemory parts = h;
  for (int32_t from = 0; from < kFrames; from += kShortCall) {
    Block part = Block::interleaved(c.channels, kShortCall, c.format);
    fill(part, from);
    callLibrary(parts, part);
    for (int32_t k = 0; k < kShortCall; ++k) {
      for (int ch = 0; ch < c.channels; ++ch) {
        if (c.format == kFormatInt16) {
          EXPECT_EQ(wholeBlock.outputInt16(ch, from + k), part.outputInt16(ch, k)) << "frame " << from + k;
        } else {
          EXPECT_EQ(wholeBlock.outputFloatBits(ch, from + k), part.outputFloatBits(ch, k)) << "frame " << from + k;
        }
      }
    }
  }
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(whole.states[static_cast<size_t>(kNqsStateAllpassState + i)],
              parts.states[static_cast<size_t>(kNqsStateAllpassState + i)])
        << "element " << i;
  }
  EXPECT_EQ(bitsOf(whole.releaseState()), bitsOf(parts.releaseState()));
}

INSTANTIATE_TEST_SUITE_P(Meetings, NqsAllpassNans, testing::ValuesIn(kAllpassNanCases),
                         [](const testing::TestParamInfo<AllpassNanCase>& param) {
                           return std::string(param.param.name);
                         });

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
