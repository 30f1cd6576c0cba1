// OrvCHSproc two-channel float on several buffer layouts against the
// literal frame loop, which runs when the two channels step differently (a
// layout no fast path serves): interleaved stereo, channels in one array or
// in two separately allocated arrays, and output of another stride than the
// input (whose frames the fast paths run one at a time). Every stream starts
// from one coefficient block, one state block and one ring, and must keep
// the literal loop's outputs, states and ring call after call. The rings
// and states start from arbitrary bits (infinities, signed zeros and NaNs in
// every cell, odd release states), and the coefficients include thresholds
// and releases that make window levels of -0.0 or infinity and releases
// below zero, which no reference model with a zeroed ring reaches. Some
// hosts set gainMeter to unity (-1.0) before every call to read each
// block's deepest reduction, which makes the meter of every frame count.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "LimiterHarness.h"
#include "OrvTestDeliverable.h"

namespace orvtest {
namespace {

constexpr int32_t kStreamFrames = 3000;
constexpr int32_t kBlockSizes[] = {256, 64, 1, 37, 1100, 4, 129, 70, 300, 3};

struct EquivalenceCase {
  std::string name;
  ChCoefs coefs;
  double releaseState;
  bool specialRing;    // ring cells from arbitrary bits, else zero
  bool meterPerBlock;  // gainMeter set to -1.0 before every call
};

void PrintTo(const EquivalenceCase& c, std::ostream* os) { *os << c.name; }

uint32_t specialBits(std::mt19937& random) {
  static const uint32_t specials[] = {0x7F800000u, 0xFF800000u, 0x00000000u, 0x80000000u,
                                      0x7FC00001u, 0xFFA00000u, 0x3F800000u, 0xBF800000u};
  const uint32_t r = static_cast<uint32_t>(random());
  return (r & 3u) == 0 ? specials[(r >> 2) % std::size(specials)] : r;
}

// Where one channel's samples lie: sample k at cell first + k * stride of
// array `array` of the call's input or output, first = blocks * frames +
// samples for a call of `frames` frames.
struct Placement {
  size_t array;
  int32_t blocks;
  int32_t samples;
  int32_t stride;
};

using Channels = std::array<Placement, 2>;

struct StreamLayout {
  const char* name;
  Channels in;
  Channels out;
};

constexpr Channels kInterleaved = {{{0, 0, 0, 2}, {0, 0, 1, 2}}};
constexpr Channels kPlanar = {{{0, 0, 0, 1}, {0, 1, 0, 1}}};
constexpr Channels kSeparateArrays = {{{0, 0, 0, 1}, {1, 0, 0, 1}}};
constexpr Channels kStride3 = {{{0, 0, 0, 3}, {0, 0, 1, 3}}};

constexpr StreamLayout kLayouts[] = {
    {"interleaved", kInterleaved, kInterleaved},
    {"planar", kPlanar, kPlanar},
    {"planar in separate arrays", kSeparateArrays, kSeparateArrays},
    {"interleaved in, stride 3 out", kInterleaved, kStride3},
};
// Channel 1 steps by two, channel 0 by one: the literal loop.
constexpr Channels kSteppingApart = {{{0, 0, 0, 1}, {0, 1, 0, 2}}};
constexpr StreamLayout kLiteralLoop = {"channels stepping apart", kSteppingApart, kSteppingApart};

size_t cellOf(const Placement& p, int32_t frames, int32_t k) {
  return static_cast<size_t>(p.blocks * frames + p.samples + k * p.stride);
}

// The input or output arrays of one call, every cell kUntouchedWord.
using Arrays = std::array<std::vector<uint32_t>, 2>;

Arrays allocate(const Channels& channels, int32_t frames) {
  Arrays arrays;
  for (const Placement& p : channels) {
    std::vector<uint32_t>& a = arrays[p.array];
    a.resize(std::max(a.size(), cellOf(p, frames, frames - 1) + 1), kUntouchedWord);
  }
  return arrays;
}

BufferStruct describe(const Channels& channels, Arrays& arrays, int32_t frames) {
  BufferStruct b{};
  for (int ch = 0; ch < 2; ++ch) {
    const Placement& p = channels[static_cast<size_t>(ch)];
    b.channel[ch].data = arrays[p.array].data() + cellOf(p, frames, 0);
    b.channel[ch].stride = p.stride;
    b.channel[ch].format = kFormatFloat32;
  }
  return b;
}

struct StreamCall {
  std::vector<uint32_t> frames;  // the output samples, interleaved
  std::vector<std::string> strayWrites;
};

// One call on `layout`, with the interleaved `input` frames laid out as it says.
StreamCall processOn(const StreamLayout& layout, orvhost::Stream& stream, const Samples& input, int32_t frames) {
  Arrays in = allocate(layout.in, frames);
  for (int32_t k = 0; k < frames; ++k) {
    for (int ch = 0; ch < 2; ++ch) {
      const Placement& p = layout.in[static_cast<size_t>(ch)];
      in[p.array][cellOf(p, frames, k)] = input.bits(static_cast<size_t>(2 * k + ch));
    }
  }
  Arrays out = allocate(layout.out, frames);
  stream.process(describe(layout.in, in, frames), 2, frames, describe(layout.out, out, frames));
  StreamCall call;
  for (int32_t k = 0; k < frames; ++k) {
    for (int ch = 0; ch < 2; ++ch) {
      const Placement& p = layout.out[static_cast<size_t>(ch)];
      uint32_t& cell = out[p.array][cellOf(p, frames, k)];
      call.frames.push_back(cell);
      cell = kUntouchedWord;
    }
  }
  for (size_t a = 0; a < out.size(); ++a) {
    for (size_t i = 0; i < out[a].size(); ++i) {
      if (out[a][i] != kUntouchedWord) {
        call.strayWrites.push_back("output array " + std::to_string(a) + ", cell " + std::to_string(i));
      }
    }
  }
  return call;
}

class LayoutEquivalence : public testing::TestWithParam<EquivalenceCase> {};

TEST_P(LayoutEquivalence, EveryLayoutKeepsTheStreamOfTheLiteralLoop) {
  const EquivalenceCase& c = GetParam();
  orvhost::Stream literal = openStream(EntryPoint::Chs, c.coefs);
  std::mt19937 random(static_cast<uint32_t>(c.name.size()) * 104729u);
  if (c.specialRing) {
    for (uint32_t& cell : literal.ring()) {
      cell = specialBits(random);
    }
  }
  setStateDouble(literal.states(), kChsStateReleaseState, c.releaseState);
  literal.states()[kChsStateRingPos] = static_cast<uint32_t>(random() % literal.ring().size());
  std::vector<orvhost::Stream> streams;
  for (size_t i = 0; i < std::size(kLayouts); ++i) {
    streams.push_back(openStream(EntryPoint::Chs, c.coefs));
    streams.back().ring() = literal.ring();
    streams.back().states() = literal.states();
  }
  TestSignal signal(static_cast<uint32_t>(c.coefs.lookahead) * 31u + 5u, kFormatFloat32);

  int32_t done = 0;
  for (int call = 0; done < kStreamFrames; ++call) {
    const int32_t block = kBlockSizes[static_cast<size_t>(call) % std::size(kBlockSizes)];
    Samples in(kFormatFloat32, 2 * static_cast<size_t>(block));
    signal.fill(in, block);
    if (c.meterPerBlock) {
      setStateFloat(literal.states(), kChsStateGainMeter, -1.0f);
      for (orvhost::Stream& stream : streams) {
        setStateFloat(stream.states(), kChsStateGainMeter, -1.0f);
      }
    }
    const StreamCall expected = processOn(kLiteralLoop, literal, in, block);
    ASSERT_TRUE(expected.strayWrites.empty()) << kLiteralLoop.name << ": " << expected.strayWrites.front();
    for (size_t i = 0; i < std::size(kLayouts); ++i) {
      const StreamLayout& layout = kLayouts[i];
      const std::string where =
          std::string(layout.name) + ", call " + std::to_string(call) + ", block " + std::to_string(block);
      const StreamCall got = processOn(layout, streams[i], in, block);
      ASSERT_TRUE(got.strayWrites.empty()) << where << ": wrote " << got.strayWrites.front();
      for (size_t s = 0; s < got.frames.size(); ++s) {
        ASSERT_EQ(got.frames[s], expected.frames[s]) << where << ", frame " << s / 2 << ", channel " << s % 2;
      }
      ASSERT_EQ(streams[i].states(), literal.states()) << where;
      ASSERT_EQ(streams[i].ring(), literal.ring()) << where;
    }
    done += block;
  }
}

std::vector<EquivalenceCase> equivalenceCases() {
  const auto limiting = [](int32_t lookahead, int32_t ramp, int32_t flat, int32_t shift, float threshold,
                           float release) { return limiterCoefs(lookahead, ramp, flat, shift, release, threshold); };
  const double inf = std::numeric_limits<double>::infinity();
  return {
      {"L64_Usual", limiting(64, 16, 0, 8, 0.5f, 0.999f), -1.0, false, false},
      {"L64_SpecialRing", limiting(64, 16, 0, 8, 0.5f, 0.999f), -0.5, true, false},
      {"L64_ZeroThreshold", limiting(64, 16, 0, 8, 0.0f, 0.99f), -1.0, true, false},
      {"L8_NegativeThreshold", limiting(8, 2, 1, 2, -0.25f, 0.9f), -1.0, false, false},
      {"L64_NegativeRelease", limiting(64, 16, 0, 8, 0.5f, -0.5f), -1.0, true, false},
      {"L64_NegativeZeroRelease", limiting(64, 4, 4, 3, 0.5f, -0.0f), -1.0, true, false},
      {"L64_ZeroReleaseInfiniteState", limiting(64, 16, 0, 8, 0.5f, 0.0f), inf, false, false},
      {"L64_ZeroThresholdZeroRelease", limiting(64, 16, 0, 8, 0.0f, 0.0f), 0.5, false, false},
      {"L100_ZeroReleaseNegativeInfiniteState", limiting(100, 8, 3, 4, 0.5f, 0.0f), -inf, true, false},
      {"L16_InfiniteReleaseNanState", limiting(16, 3, 2, 2, 0.5f, INFINITY), std::nan(""), true, false},
      {"L5_HugeRelease", limiting(5, 1, 0, 0, 0.3f, 1e30f), 0.25, true, false},
      {"L1000_Usual", limiting(1000, 16, 0, 8, 0.5f, 0.9999f), -1.0, true, false},
      {"L5_MeterPerBlock", limiting(5, 4, 4, 5, 0.3f, 0.99f), -1.0, false, true},
      {"L32_SpecialRingMeterPerBlock", limiting(32, 16, 0, 8, 0.5f, 0.999f), -1.0, true, true},
      {"L64_MeterPerBlock", limiting(64, 16, 0, 8, 0.5f, 0.999f), -1.0, false, true},
      {"L200_MeterPerBlock", limiting(200, 8, 8, 7, 0.4f, 0.9999f), -1.0, false, true},
  };
}

INSTANTIATE_TEST_SUITE_P(Streams, LayoutEquivalence, testing::ValuesIn(equivalenceCases()), caseName<EquivalenceCase>);

}  // namespace
}  // namespace orvtest
