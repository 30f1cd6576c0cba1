// The audio delay lines in the ring: every limiting path delays each
// channel by exactly `lookahead` frames, carries its lines across channel
// switches, and passes NaN samples through with their payloads.
#include <gtest/gtest.h>

#include <string>

#include "LimiterHarness.h"

namespace orvtest {
namespace {

// Unity gain once the window and smoother have filled, instant release.
ChCoefs delayCoefs(int32_t lookahead) {
  ChCoefs c;
  c.lookahead = lookahead;
  return c;
}

struct DelayCase {
  const char* name;
  ChCoefs coefs;
  // The listed sizes fit one sum: two ramp lengths, the look-ahead window (the lookahead rounded
  // up to a power of two, at least 1) and the delay lines, one for OrvCHMproc and two for
  // OrvCHSproc. For lookahead 5, where the ramps take 2 cells, that is 2 + 8 + 5 = 15 and 2 + 8 +
  // 5 + 5 = 20.
  int32_t chsRing, chmRing;  // the ring sizes these coefficients need
};

DelayCase delayCase(const char* name, int32_t lookahead, int32_t chsRing, int32_t chmRing) {
  return {name, delayCoefs(lookahead), chsRing, chmRing};
}

class DelayLines : public testing::TestWithParam<DelayCase> {};

TEST_P(DelayLines, DelayEveryChannelByExactlyTheLookahead) {
  const DelayCase& c = GetParam();
  // Each channel has its impulse at a frame of its own, so a swapped or mixed line shows. Both lie
  // past the warm-up of the longest window, and 250 frames leave room for the latest output
  // impulse at 110 + 64 = 174.
  constexpr int32_t kFrames = 250, kImpulse0 = 100, kImpulse1 = 110;
  Samples input = constantStereo(kFormatFloat32, kFrames, 0, 0);
  input.setFloat(2 * kImpulse0, 0.25f);
  input.setFloat(2 * kImpulse1 + 1, -0.125f);
  struct Path {
    EntryPoint entry;
    int32_t channels;
  };
  for (const Path path : {Path{EntryPoint::Chs, 2}, Path{EntryPoint::Chs, 1}, Path{EntryPoint::Chm, 1}}) {
    SCOPED_TRACE(std::string(path.entry == EntryPoint::Chs ? "OrvCHSproc" : "OrvCHMproc") + ", channels " +
                 std::to_string(path.channels));
    ChCoefs coefs = c.coefs;
    // The size depends on the entry point and not on the channel count: OrvCHSproc keeps room for
    // both lines even when it runs one channel.
    coefs.ringSize = path.entry == EntryPoint::Chs ? c.chsRing : c.chmRing;
    orvhost::Stream stream = openStream(path.entry, coefs);
    const Samples output = processAll(stream, input, path.channels);
    const int32_t lookahead = c.coefs.lookahead;
    for (int32_t k = 0; k < kFrames; ++k) {
      ASSERT_EQ(output.getFloat(2 * static_cast<size_t>(k)), k == kImpulse0 + lookahead ? 0.25f : 0.0f)
          << "channel 0, frame " << k;
      if (path.channels == 2) {
        ASSERT_EQ(output.getFloat(2 * static_cast<size_t>(k) + 1), k == kImpulse1 + lookahead ? -0.125f : 0.0f)
            << "channel 1, frame " << k;
      }
    }
  }
}

// The smoother's weight of 16 * 16 = 256 is divided back to unity by the shift of 8, so the
// impulses keep their size. The ramp is four times the lookahead, yet the audio must still come
// out 4 frames late. The rings hold 32 + 4 + 4 = 40 cells, and 44 with the second line.
DelayCase smoothedDelay() {
  DelayCase c{"Lookahead4Ramp16", delayCoefs(4), 44, 40};
  c.coefs.rampLength = 16;
  c.coefs.sumShift = 8;
  return c;
}

INSTANTIATE_TEST_SUITE_P(Lookaheads, DelayLines,
                         testing::Values(delayCase("Lookahead0", 0, 3, 3), delayCase("Lookahead1", 1, 5, 4),
                                         delayCase("Lookahead2", 2, 8, 6), delayCase("Lookahead3", 3, 12, 9),
                                         delayCase("Lookahead4", 4, 14, 10), delayCase("Lookahead5", 5, 20, 15),
                                         delayCase("Lookahead64", 64, 194, 130), smoothedDelay()),
                         caseName<DelayCase>);

// Both calls share one stream, so the second starts from the ring the first left behind. The
// stereo input is silent, which means that anything heard on channel 1 comes from the ring. At k =
// 0 that is mono frame 20 - 2 * 3 = 14, whose value is 15/64; from k = 3 on, channel 1's own zeros
// arrive.
TEST(ChannelSwitch, ChannelOneFirstCarriesChannelZeroFromTwiceTheLookaheadBefore) {
  constexpr int32_t kLookahead = 3;
  orvhost::Stream stream = openStream(EntryPoint::Chs, delayCoefs(kLookahead));
  Samples mono(kFormatFloat32, 2 * 20);
  for (size_t k = 0; k < 20; ++k) {
    mono.setFloat(2 * k, static_cast<float>(k + 1) / 64.0f);
    mono.setFloat(2 * k + 1, 0.5f);  // not read on one channel
  }
  processAll(stream, mono, 1);
  Samples stereo = constantStereo(kFormatFloat32, 10, 0, 0);
  const Samples output = processAll(stream, stereo, 2);
  for (size_t k = 0; k < 10; ++k) {
    // Frame 20 + k: channel 0's input of frame 14 + k, then channel 1's own.
    const float expected = k < kLookahead ? static_cast<float>(15 + k) / 64.0f : 0.0f;
    EXPECT_EQ(output.getFloat(2 * k + 1), expected) << "frame " << 20 + k;
  }
}

// With two channels OrvCHMproc copies its input, and the copied frames must neither enter the
// delay line nor move it. The first silent frame therefore yields frame 7 of the first call, (7 +
// 1)/64; a 0.75 here would mean that the copy had reached the ring.
TEST(ChannelSwitch, ChmLimiterResumesAfterThePassThrough) {
  constexpr int32_t kLookahead = 3;
  orvhost::Stream stream = openStream(EntryPoint::Chm, delayCoefs(kLookahead));
  Samples first(kFormatFloat32, 2 * 10);
  for (size_t k = 0; k < 10; ++k) {
    first.setFloat(2 * k, static_cast<float>(k + 1) / 64.0f);
    first.setFloat(2 * k + 1, 0.0f);
  }
  processAll(stream, first, 1);
  Samples copied = constantStereo(kFormatFloat32, 5, bitsOf(0.75f), bitsOf(0.75f));
  processAll(stream, copied, 2);
  Samples silence = constantStereo(kFormatFloat32, 5, 0, 0);
  const Samples output = processAll(stream, silence, 1);
  for (size_t k = 0; k < 5; ++k) {
    const float expected = k < kLookahead ? static_cast<float>(8 + k) / 64.0f : 0.0f;
    EXPECT_EQ(output.getFloat(2 * k), expected) << "frame " << k;
  }
}

TEST(NaNSamples, ComeOutLookaheadFramesLaterWithTheirPayloads) {
  constexpr int32_t kLookahead = 3, kFrames = 20, kAt = 10;
  Samples input = constantStereo(kFormatFloat32, kFrames, bitsOf(0.25f), bitsOf(0.25f));
  // The NaNs are written as raw bits so that no float conversion can alter them. Quieting sets bit
  // 22, which the first already has; the second goes from 0xFF800123 to 0xFFC00123.
  input.setBits(2 * kAt, 0x7FC01234u);      // quiet NaN
  input.setBits(2 * kAt + 1, 0xFF800123u);  // signalling NaN, sign set
  for (EntryPoint entry : {EntryPoint::Chs, EntryPoint::Chm}) {
    const int32_t channels = entry == EntryPoint::Chs ? 2 : 1;
    orvhost::Stream stream = openStream(entry, delayCoefs(kLookahead));
    const Samples output = processAll(stream, input, channels);
    // Earlier frames come from the zeroed ring and carry no input yet.
    for (int32_t k = kLookahead; k < kFrames; ++k) {
      for (int ch = 0; ch < channels; ++ch) {
        const size_t i = 2 * static_cast<size_t>(k) + static_cast<size_t>(ch);
        // The product with the gain keeps the payload and quiets the NaN.
        const uint32_t expected = k == kAt + kLookahead ? (ch == 0 ? 0x7FC01234u : 0xFFC00123u) : bitsOf(0.25f);
        EXPECT_EQ(output.bits(i), expected) << "frame " << k << ", channel " << ch;
      }
    }
    // The gain itself stayed at unity.
    EXPECT_EQ(stateDouble(stream.states(), kChsStateReleaseState), -1.0);
    EXPECT_EQ(static_cast<int32_t>(stream.states()[kChsStateSumPrev1]), INT32_MIN);
  }
}

}  // namespace
}  // namespace orvtest
