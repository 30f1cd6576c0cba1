// OrvCHSproc on interleaved stereo against the same stream with the two
// channels in separate arrays: both start from one coefficient block, one
// state block and one ring, and must keep identical outputs, states and
// rings call after call. The rings and states start from arbitrary bits
// (infinities, signed zeros and NaNs in every cell, odd release states),
// and the coefficients include thresholds and releases that make window
// levels of -0.0 or infinity and releases below zero, which no reference
// model with a zeroed ring reaches.
#include <gtest/gtest.h>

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
constexpr int32_t kBlockSizes[] = {256, 64, 1, 37, 1100, 4, 129, 70, 300};

struct EquivalenceCase {
  std::string name;
  ChCoefs coefs;
  double releaseState;
  bool specialRing;  // ring cells from arbitrary bits, else zero
};

void PrintTo(const EquivalenceCase& c, std::ostream* os) { *os << c.name; }

uint32_t specialBits(std::mt19937& random) {
  static const uint32_t specials[] = {0x7F800000u, 0xFF800000u, 0x00000000u, 0x80000000u,
                                      0x7FC00001u, 0xFFA00000u, 0x3F800000u, 0xBF800000u};
  const uint32_t r = static_cast<uint32_t>(random());
  return (r & 3u) == 0 ? specials[(r >> 2) % std::size(specials)] : r;
}

BufferStruct planarStereo(Samples& samples, int32_t frames) {
  BufferStruct b{};
  for (int ch = 0; ch < 2; ++ch) {
    b.channel[ch].data = samples.at(static_cast<size_t>(ch) * static_cast<size_t>(frames));
    b.channel[ch].stride = 1;
    b.channel[ch].format = kFormatFloat32;
  }
  return b;
}

class LayoutEquivalence : public testing::TestWithParam<EquivalenceCase> {};

TEST_P(LayoutEquivalence, InterleavedAndPlanarStreamsStayIdentical) {
  const EquivalenceCase& c = GetParam();
  orvhost::Stream interleaved = openStream(EntryPoint::Chs, c.coefs);
  orvhost::Stream planar = openStream(EntryPoint::Chs, c.coefs);
  std::mt19937 random(static_cast<uint32_t>(c.name.size()) * 104729u);
  if (c.specialRing) {
    for (uint32_t& cell : interleaved.ring()) {
      cell = specialBits(random);
    }
  }
  setStateDouble(interleaved.states(), kChsStateReleaseState, c.releaseState);
  interleaved.states()[kChsStateRingPos] = static_cast<uint32_t>(random() % interleaved.ring().size());
  planar.ring() = interleaved.ring();
  planar.states() = interleaved.states();
  TestSignal signal(static_cast<uint32_t>(c.coefs.lookahead) * 31u + 5u, kFormatFloat32);

  int32_t done = 0;
  for (int call = 0; done < kStreamFrames; ++call) {
    const int32_t block = kBlockSizes[static_cast<size_t>(call) % std::size(kBlockSizes)];
    Samples in(kFormatFloat32, 2 * static_cast<size_t>(block));
    signal.fill(in, block);
    Samples out(kFormatFloat32, 2 * static_cast<size_t>(block));
    interleaved.process(interleavedStereo(in), 2, block, interleavedStereo(out));

    Samples planarIn(kFormatFloat32, 2 * static_cast<size_t>(block));
    for (int32_t k = 0; k < block; ++k) {
      for (int ch = 0; ch < 2; ++ch) {
        planarIn.setBits(static_cast<size_t>(ch * block + k), in.bits(static_cast<size_t>(2 * k + ch)));
      }
    }
    Samples planarOut(kFormatFloat32, 2 * static_cast<size_t>(block));
    planar.process(planarStereo(planarIn, block), 2, block, planarStereo(planarOut, block));

    for (int32_t k = 0; k < block; ++k) {
      for (int ch = 0; ch < 2; ++ch) {
        ASSERT_EQ(out.bits(static_cast<size_t>(2 * k + ch)), planarOut.bits(static_cast<size_t>(ch * block + k)))
            << c.name << ", call " << call << ", frame " << k << ", channel " << ch;
      }
    }
    ASSERT_EQ(interleaved.states(), planar.states()) << c.name << ", call " << call;
    ASSERT_EQ(interleaved.ring(), planar.ring()) << c.name << ", call " << call;
    done += block;
  }
}

std::vector<EquivalenceCase> equivalenceCases() {
  const auto limiting = [](int32_t lookahead, int32_t ramp, int32_t flat, int32_t shift, float threshold,
                           float release) { return limiterCoefs(lookahead, ramp, flat, shift, release, threshold); };
  const double inf = std::numeric_limits<double>::infinity();
  return {
      {"L64_Usual", limiting(64, 16, 0, 8, 0.5f, 0.999f), -1.0, false},
      {"L64_SpecialRing", limiting(64, 16, 0, 8, 0.5f, 0.999f), -0.5, true},
      {"L64_ZeroThreshold", limiting(64, 16, 0, 8, 0.0f, 0.99f), -1.0, true},
      {"L8_NegativeThreshold", limiting(8, 2, 1, 2, -0.25f, 0.9f), -1.0, false},
      {"L64_NegativeRelease", limiting(64, 16, 0, 8, 0.5f, -0.5f), -1.0, true},
      {"L64_NegativeZeroRelease", limiting(64, 4, 4, 3, 0.5f, -0.0f), -1.0, true},
      {"L64_ZeroReleaseInfiniteState", limiting(64, 16, 0, 8, 0.5f, 0.0f), inf, false},
      {"L64_ZeroThresholdZeroRelease", limiting(64, 16, 0, 8, 0.0f, 0.0f), 0.5, false},
      {"L100_ZeroReleaseNegativeInfiniteState", limiting(100, 8, 3, 4, 0.5f, 0.0f), -inf, true},
      {"L16_InfiniteReleaseNanState", limiting(16, 3, 2, 2, 0.5f, INFINITY), std::nan(""), true},
      {"L5_HugeRelease", limiting(5, 1, 0, 0, 0.3f, 1e30f), 0.25, true},
      {"L1000_Usual", limiting(1000, 16, 0, 8, 0.5f, 0.9999f), -1.0, true},
  };
}

INSTANTIATE_TEST_SUITE_P(Streams, LayoutEquivalence, testing::ValuesIn(equivalenceCases()), caseName<EquivalenceCase>);

}  // namespace
}  // namespace orvtest
