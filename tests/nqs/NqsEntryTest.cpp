// OrvNQSproc as a whole: the 16-bit and float output rules, the meters'
// scaling, what the single-channel path leaves alone, calls that process
// no frame, and the refusal of a ring geometry that would leave the ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "NqsHarness.h"

namespace orvtest {
namespace {

// A word pattern that a float or double register move would change: a
// signalling NaN comes back quiet once it passes through the x87 unit.
constexpr uint32_t kSignallingNaN = 0x7FA0BEEFu;

struct OutputCase {
  double value;  // before the mask, chosen through the error feedback
  int32_t mask;
  int16_t expected16;
  float expectedFloat;
};

// 16-bit output: bits 8 to 23 of the 24-bit value. Float output: the value
// times the double nearest 1.19209289551e-07, which lies above 2^-23 and so
// rounds 2^24 + 1 (a value that only a mask can give) up, where 2^-23 would
// round it to even.
TEST(NqsOutput, SixteenBitAndFloatRules) {
  const OutputCase cases[] = {
      {8388607.0, -1, 32767, 1.0f - 0x1p-23f},
      {-8388608.0, -1, -32768, -1.0f},
      {255.0, -1, 0, 255.0f * 0x1p-23f},
      {1.0, -1, 0, 0x1p-23f},
      {-1.0, -1, -1, -0x1p-23f},
      {-256.0, -1, -1, -256.0f * 0x1p-23f},
      {-257.0, -1, -2, -257.0f * 0x1p-23f},
      {-1.0, 0xFFFFFF, -1, 2.0f - 0x1p-23f},
      {-8388607.0, 0x01000001, 0, 2.0f + 0x1p-22f},
  };
  for (const OutputCase& c : cases) {
    for (int32_t format : {kFormatInt16, kFormatFloat32}) {
      HostMemory h = transparentStream();
      h.setCoef(kNqsCoefShapeCoef1, 0.0f);
      h.setCoef(kNqsCoefQuantum, 0);
      h.setCoef(kNqsCoefOutputMask, c.mask);
      h.history[1] = -c.value;
      Block b = Block::interleaved(1, 1, format);
      callLibrary(h, b);
      if (format == kFormatInt16) {
        EXPECT_EQ(b.outputInt16(0, 0), c.expected16) << "value " << c.value << " mask " << c.mask;
      } else {
        EXPECT_EQ(b.outputFloat(0, 0), c.expectedFloat) << "value " << c.value << " mask " << c.mask;
      }
    }
  }
}

Block fullScaleBlock(int32_t channels, int32_t format, bool channel0Silent) {
  Block b = Block::interleaved(channels, 3, format);
  for (int32_t k = 0; k < 3; ++k) {
    for (int c = 0; c < 2; ++c) {
      const bool silent = c == 0 && channel0Silent;
      if (format == kFormatInt16) {
        b.setInput(c, k, static_cast<int16_t>(silent ? 0 : -32768));
      } else {
        b.setInput(c, k, silent ? 0.0f : -1.0f);
      }
    }
  }
  return b;
}

struct MeterCase {
  int32_t channels;
  int32_t format;
  float expectedIn;
};

// A full-scale negative input (8388608 at the 24-bit scale) with input
// gain -1.0 reads 1.0, except on the two-channel 16-bit path, whose input
// peaks are divided by 8388607.
TEST(NqsMeters, FullScaleInputAndOutputOnEveryPath) {
  const float stereo16 = 1.0f + 0x1p-23f;
  const MeterCase cases[] = {
      {2, kFormatInt16, stereo16}, {2, kFormatFloat32, 1.0f}, {1, kFormatInt16, 1.0f}, {1, kFormatFloat32, 1.0f}};
  for (const MeterCase& c : cases) {
    HostMemory h = transparentStream();
    Block b = fullScaleBlock(c.channels, c.format, false);
    callLibrary(h, b);
    const std::string path = std::to_string(c.channels) + " channels, format " + std::to_string(c.format);
    EXPECT_EQ(h.stateFloat(kNqsStateLevelIn0), c.expectedIn) << path;
    EXPECT_EQ(h.stateFloat(kNqsStateHoldIn0), c.expectedIn) << path;
    EXPECT_EQ(h.stateFloat(kNqsStateLevelOut0), 1.0f) << path;
    if (c.channels == 2) {
      EXPECT_EQ(h.stateFloat(kNqsStateLevelIn1), c.expectedIn) << path;
      EXPECT_EQ(h.stateFloat(kNqsStateLevelOut1), 1.0f) << path;
    }
  }
}

TEST(NqsMeters, InputMetersTakeTheNegatedInputGain) {
  HostMemory h = transparentStream();
  h.setCoef(kNqsCoefInputGain0, 1.0f);
  h.setCoef(kNqsCoefInputGain1, -0.5f);
  Block b = fullScaleBlock(2, kFormatFloat32, false);
  b.frames = 1;
  callLibrary(h, b);
  // Block peak -1.0 below the stored 0.0: -1.0 + (0.0 - -1.0) * 0.5.
  EXPECT_EQ(h.stateFloat(kNqsStateLevelIn0), -0.5f);
  EXPECT_EQ(h.stateFloat(kNqsStateHoldIn0), 0.0f);
  EXPECT_EQ(h.stateFloat(kNqsStateLevelIn1), 0.5f);
}

TEST(NqsMeters, OutputMetersPerChannelOnTheTwoChannel16BitPath) {
  HostMemory h = transparentStream();
  Block b = fullScaleBlock(2, kFormatInt16, true);
  callLibrary(h, b);
  EXPECT_EQ(h.stateFloat(kNqsStateLevelOut0), 0.0f);
  EXPECT_EQ(h.stateFloat(kNqsStateLevelOut1), 1.0f);
}

// On one channel nothing of channel 1 is touched: its output samples, its
// allpass words and its meters keep their exact bits, and the cursor moves
// as on two channels.
TEST(NqsSingleChannel, LeavesChannelOneAlone) {
  for (int32_t format : {kFormatInt16, kFormatFloat32}) {
    HostMemory h = transparentStream();
    h.setCoef(kNqsCoefLookahead, 3);
    h.setCoef(kNqsCoefRingSize, 4 + 2 + 6);
    h.setCoef(kNqsCoefAllpassCoef1, 0.5f);
    h.ring.assign(12, 0u);
    h.setState(kNqsStateRingPos, 5);
    const int channel1Words[] = {
        4, 5, 8, 9, 12, 13, kNqsStateLevelIn1, kNqsStateHoldIn1, kNqsStateLevelOut1, kNqsStateHoldOut1};
    for (int w : channel1Words) {
      h.states[w] = kSignallingNaN + static_cast<uint32_t>(w);
    }
    HostMemory stereo = h;
    Block mono = Block::interleaved(1, 40, format);
    for (int32_t k = 0; k < 40; ++k) {
      if (format == kFormatInt16) {
        mono.setInput(0, k, static_cast<int16_t>(1000 * k - 17000));
      } else {
        mono.setInput(0, k, 0.05f * static_cast<float>(k) - 1.0f);
      }
    }
    Block two = mono;
    two.channels = 2;
    callLibrary(h, mono);
    callLibrary(stereo, two);
    for (int w : channel1Words) {
      EXPECT_EQ(h.states[w], kSignallingNaN + static_cast<uint32_t>(w)) << stateWordName(w);
    }
    for (int32_t k = 0; k < 40; ++k) {
      const size_t cellOfChannel1 = format == kFormatInt16 ? static_cast<size_t>(k) : static_cast<size_t>(2 * k + 1);
      if (format == kFormatInt16) {
        uint16_t sample;
        std::memcpy(&sample, reinterpret_cast<const unsigned char*>(mono.output.data()) + 4 * k + 2, 2);
        EXPECT_EQ(sample, static_cast<uint16_t>(kUntouchedInt16)) << "channel 1 sample " << k;
      } else {
        EXPECT_EQ(mono.output[cellOfChannel1], kUntouchedWord) << "channel 1 sample " << k;
      }
    }
    EXPECT_EQ(h.stateInt(kNqsStateRingPos), stereo.stateInt(kNqsStateRingPos));
    EXPECT_NE(h.stateInt(kNqsStateRingPos), 5);
  }
}

// A call that processes no frame rewrites only the meters: every other
// state word keeps its exact bits (signalling NaNs included), words 17 and
// 19 are never written, and no sample, ring cell or history slot changes.
TEST(NqsNoFrame, OnlyTheMetersMove) {
  struct NoFrameCase {
    int32_t channels;
    int32_t frames;
    int32_t format;
  };
  const NoFrameCase cases[] = {{2, 0, kFormatFloat32},
                               {1, 0, kFormatInt16},
                               {2, -3, kFormatInt16},
                               {1, -3, kFormatFloat32},
                               {2, -1, kFormatFloat32},
                               {2, INT32_MIN, kFormatFloat32},
                               {1, INT32_MIN, kFormatInt16},
                               {2, 40, 2},
                               {1, 40, 0},
                               {-1, 40, 4}};
  for (const NoFrameCase& c : cases) {
    HostMemory h = transparentStream();
    h.setCoef(kNqsCoefAllpassCoef1, 0.5f);
    h.setCoef(kNqsCoefDitherMode, 1);
    for (int w = 0; w < kNqsStateWords; ++w) {
      h.states[w] = kSignallingNaN + static_cast<uint32_t>(w);
    }
    h.setState(kNqsStateRingPos, 1);
    h.states[kNqsStateReleaseState] = 0x00000001u;  // a signalling NaN double
    h.states[kNqsStateReleaseState + 1] = 0x7FF00000u;
    const int meterWords[] = {kNqsStateLevelIn0,  kNqsStateHoldIn0,  kNqsStateLevelIn1,  kNqsStateHoldIn1,
                              kNqsStateLevelOut0, kNqsStateHoldOut0, kNqsStateLevelOut1, kNqsStateHoldOut1};
    for (int w : meterWords) {
      h.setState(w, 0.25f);
    }
    for (uint32_t& cell : h.ring) cell = 0x7F812345u;
    for (int i = 0; i < 8; ++i) h.history[i] = 0.125 * i;
    const HostMemory before = h;
    Block b =
        Block::interleaved(c.channels, 40, c.format == 0 || c.format == 2 || c.format == 4 ? kFormatFloat32 : c.format);
    b.format = c.format;
    b.frames = c.frames;
    const Block blockBefore = b;
    EXPECT_EQ(callLibrary(h, b), c.frames);
    const std::string what = "channels " + std::to_string(c.channels) + ", frames " + std::to_string(c.frames) +
                             ", format " + std::to_string(c.format);
    for (int w = 0; w < kNqsStateWords; ++w) {
      const bool isMeter = std::find(std::begin(meterWords), std::end(meterWords), w) != std::end(meterWords);
      const bool channel1Meter =
          w == kNqsStateLevelIn1 || w == kNqsStateHoldIn1 || w == kNqsStateLevelOut1 || w == kNqsStateHoldOut1;
      if (!isMeter || (c.channels == 1 && channel1Meter)) {
        EXPECT_EQ(h.states[w], before.states[w]) << stateWordName(w) << ", " << what;
      }
    }
    EXPECT_EQ(h.ring, before.ring) << what;
    EXPECT_EQ(h.history, before.history) << what;
    EXPECT_EQ(b.output, blockBefore.output) << what;
    EXPECT_EQ(b.input, blockBefore.input) << what;
  }
}

struct Geometry {
  const char* what;
  int32_t ringSize;
  int32_t ringPos;
  int32_t rampLength;
  int32_t flatLength;
  int32_t lookahead;
};

// Coefficients and a cursor that would let a frame step outside the ring
// are refused like an unknown format code: no frame runs, the meters still
// fall and the state block is rewritten.
TEST(NqsRingSafety, UnsafeGeometryProcessesNoFrame) {
  const Geometry unsafe[] = {
      {"cursor at the ring size", 3, 3, 1, 0, 0},
      {"negative cursor", 3, -1, 1, 0, 0},
      {"empty ring", 0, 0, 1, 0, 0},
      {"negative ring size", -5, 0, 1, 0, 0},
      {"look-ahead beyond the ring", 3, 0, 1, 0, 4},
      {"negative look-ahead", 3, 0, 1, 0, -1},
      {"ramp beyond the ring", 3, 0, 4, 0, 0},
      {"negative ramp", 3, 0, -1, 0, 0},
      {"flat part beyond the ring", 3, 0, 1, 4, 0},
      {"negative flat part", 3, 0, 1, -2, 0},
      {"window step overflows", 0x7FFFFFFF, 0, 1, 0, (1 << 30) + 1},
  };
  for (const Geometry& g : unsafe) {
    for (int32_t channels : {2, 1}) {
      HostMemory h = transparentStream();
      h.setCoef(kNqsCoefRingSize, g.ringSize);
      h.setCoef(kNqsCoefRampLength, g.rampLength);
      h.setCoef(kNqsCoefFlatLength, g.flatLength);
      h.setCoef(kNqsCoefLookahead, g.lookahead);
      h.setState(kNqsStateRingPos, g.ringPos);
      for (int level : {kNqsStateLevelIn0, kNqsStateLevelIn1, kNqsStateLevelOut0, kNqsStateLevelOut1}) {
        h.setState(level, 0.5f);
      }
      HostMemory unknownFormat = h;
      Block b = gridBlock(channels, {1.0f, 2.0f, 3.0f}, {4.0f, 5.0f, 6.0f});
      Block formatTwo = b;
      formatTwo.format = 2;
      EXPECT_EQ(callLibrary(h, b), 3);
      callLibrary(unknownFormat, formatTwo);
      formatTwo.format = b.format;
      const std::vector<std::string> diff = differences(h, b, unknownFormat, formatTwo);
      EXPECT_TRUE(diff.empty()) << g.what << ", " << channels << " channels: " << diff.front();
      EXPECT_EQ(h.ring, std::vector<uint32_t>(3, 0u)) << g.what;
      EXPECT_EQ(b.output[0], kUntouchedWord) << g.what;
      EXPECT_EQ(h.stateFloat(kNqsStateLevelIn0), 0.0625f) << g.what;  // 0.5 * 0.5^3
    }
  }
}

TEST(NqsRingSafety, EdgesOfTheSafeGeometryStillProcess) {
  const Geometry safe[] = {
      {"cursor on the last cell", 3, 2, 1, 0, 0},
      {"look-ahead of the whole ring", 3, 0, 1, 0, 3},
      {"ramp of the whole ring", 3, 0, 3, 0, 0},
  };
  for (const Geometry& g : safe) {
    HostMemory h = transparentStream();
    h.setCoef(kNqsCoefRingSize, g.ringSize);
    h.setCoef(kNqsCoefRampLength, g.rampLength);
    h.setCoef(kNqsCoefFlatLength, g.flatLength);
    h.setCoef(kNqsCoefLookahead, g.lookahead);
    h.setState(kNqsStateRingPos, g.ringPos);
    HostMemory model = h;
    Block b = gridBlock(2, {1.0f, 2.0f, 3.0f}, {4.0f, 5.0f, 6.0f});
    Block modelBlock = b;
    callLibrary(h, b);
    callModel(DoubleSteps::kOnce, model, modelBlock);
    EXPECT_NE(b.output[0], kUntouchedWord) << g.what;
    const std::vector<std::string> diff = differences(h, b, model, modelBlock);
    EXPECT_TRUE(diff.empty()) << g.what << ": " << diff.front();
  }
}

}  // namespace
}  // namespace orvtest
