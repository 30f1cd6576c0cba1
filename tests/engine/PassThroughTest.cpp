// OrvCHMproc: the two-channel pass-through, and its limiter against the
// single-channel path of OrvCHSproc.
#include <gtest/gtest.h>

#include <vector>

#include "LimiterHarness.h"

namespace orvtest {
namespace {

// A delay and a window of some length, so that a limiter running by mistake would have a ring and
// sums to disturb.
ChCoefs passThroughCoefs() {
  ChCoefs c;
  c.lookahead = 5;
  c.rampLength = 4;
  c.flatLength = 4;
  c.sumShift = 5;
  return c;
}

// Limiter state that a copy must leave bit for bit, signalling NaNs included.
void setOddLimiterState(std::vector<uint32_t>& states) {
  states[kChmStateRingPos] = 7;
  // Low half first: 0x7FF0000000000001 is a signalling NaN. Passing it through floating-point
  // arithmetic would set its quiet bit, so an unchanged pattern shows the words were left alone.
  states[kChmStateReleaseState] = 0x00000001u;
  states[kChmStateReleaseState + 1] = 0x7FF00000u;
  states[kChmStateSumPrev2] = 0x12345678u;
  states[kChmStateSumPrev1] = 0x80000001u;
  states[kChmStateGainMeter] = 0x7F800001u;
}

// Gives each cell its own signalling NaN, so a cell that was cleared, moved or recomputed no
// longer matches.
void fillRing(std::vector<uint32_t>& ring) {
  for (size_t i = 0; i < ring.size(); ++i) {
    ring[i] = 0x7F800001u + static_cast<uint32_t>(i);
  }
}

class PassThrough : public testing::TestWithParam<int32_t> {};

// Runs one block through the copy and checks three things: the output equals the input in both
// channels, the ring and the limiter's words are as before, and the meters saw channel 0 alone.
TEST_P(PassThrough, CopiesBothChannelsBitForBitAndMetersChannelZero) {
  const int32_t channels = GetParam();
  // Channel 0's largest magnitude after its NaN is 0.5; channel 1 is
  // larger, unclamped, and not metered.
  const uint32_t ch0[] = {0x7F800001u, bitsOf(0.25f), bitsOf(-0.5f), 0x80000000u, 0x00000001u, bitsOf(0.125f)};
  const uint32_t ch1[] = {bitsOf(1.5f), 0xFFC12345u, bitsOf(-3.0f), 0x7F800000u, bitsOf(1e30f), 0x7FBFFFFFu};
  const int16_t int0[] = {-32768, 5, 100, -7, 0, 1};
  const int16_t int1[] = {32767, -1, 0, 12, -32768, 3};
  for (int32_t format : {kFormatFloat32, kFormatInt16}) {
    SCOPED_TRACE(format == kFormatInt16 ? "16-bit" : "float");
    Samples input(format, 12);
    for (size_t k = 0; k < 6; ++k) {
      // Going through uint16_t keeps the upper half of the word clear: -32768 becomes 0x8000, not
      // 0xFFFF8000.
      input.setBits(2 * k, format == kFormatInt16 ? static_cast<uint16_t>(int0[k]) : ch0[k]);
      input.setBits(2 * k + 1, format == kFormatInt16 ? static_cast<uint16_t>(int1[k]) : ch1[k]);
    }
    orvhost::Stream stream = openStream(EntryPoint::Chm, passThroughCoefs());
    setOddLimiterState(stream.states());
    fillRing(stream.ring());
    // Snapshots are taken after the odd values are in place, as the call works on the stream's own
    // vectors.
    const std::vector<uint32_t> ringBefore = stream.ring();
    const std::vector<uint32_t> statesBefore = stream.states();

    const Samples output = processAll(stream, input, channels);

    EXPECT_TRUE(output == input);
    EXPECT_EQ(stream.ring(), ringBefore);
    // Stops at the first meter word; the meters are meant to change and are checked below.
    for (int w = 0; w < kChmStateLevelIn0; ++w) {
      EXPECT_EQ(stream.states()[static_cast<size_t>(w)], statesBefore[static_cast<size_t>(w)]) << "word " << w;
    }
    // The 16-bit peak is |-32768| / 32768 = 1.0, the float peak |-0.5|. Channel 1 reaches higher
    // in float, so metering it would show.
    const float peak = format == kFormatInt16 ? 1.0f : 0.5f;
    for (int w : {kChmStateLevelIn0, kChmStateHoldIn0, kChmStateLevelOut0, kChmStateHoldOut0}) {
      EXPECT_EQ(stateFloat(stream.states(), w), peak) << "word " << w;
    }
  }
}

// Zero, negative and larger counts all copy two channels, just as 2 does; only 1 selects the
// limiter.
INSTANTIATE_TEST_SUITE_P(EveryChannelCountButOne, PassThrough, testing::Values(2, 0, -1, 3, INT32_MIN));

TEST(PassThroughMeters, ReadChannelZeroBackAfterBothCopies) {
  // Channel 1's output lies over channel 0's input: the input meter then
  // reads the copied channel-1 sample, the output meter channel 0's copy.
  Samples input = constantStereo(kFormatFloat32, 4, bitsOf(0.25f), bitsOf(-0.75f));
  Samples output0(kFormatFloat32, 4);
  BufferStruct in = interleavedStereo(input);
  BufferStruct out{};
  out.channel[0].data = output0.data();
  out.channel[0].stride = 1;
  // Takes the stride along with the address, so the output falls exactly on channel 0's
  // interleaved input samples.
  out.channel[1] = in.channel[0];
  orvhost::Stream stream = openStream(EntryPoint::Chm, passThroughCoefs());
  stream.process(in, 2, 4, out);
  EXPECT_EQ(stateFloat(stream.states(), kChmStateLevelIn0), 0.75f);
  EXPECT_EQ(stateFloat(stream.states(), kChmStateLevelOut0), 0.25f);
  // Still 0.25, so channel 0 was copied before channel 1's -0.75 overwrote its input.
  EXPECT_EQ(output0.getFloat(3), 0.25f);
}

// OrvCHMproc on one channel limits as OrvCHSproc does on one channel;
// only the ring layout (and so the cursor) differs.
class MonoEquivalence : public testing::TestWithParam<int32_t> {};

// Runs both exports over the same signal in 20 blocks of 300 frames, each with its own stream, and
// compares the states after each block, so a failure points to the block where they parted.
TEST_P(MonoEquivalence, ChmLimitsLikeChsOnOneChannel) {
  const int32_t format = GetParam();
  ChCoefs coefs;
  coefs.lookahead = 5;
  coefs.rampLength = 3;
  coefs.flatLength = 2;
  coefs.sumShift = 4;
  coefs.release = 0.995f;
  coefs.threshold = 0.3f;
  coefs.meterDecay = 0.9995f;
  constexpr int32_t kFrames = 6000;
  Samples input(format, 2 * kFrames);
  TestSignal(99, format).fill(input, kFrames);

  orvhost::Stream chm = openStream(EntryPoint::Chm, coefs);
  orvhost::Stream chs = openStream(EntryPoint::Chs, coefs);
  Samples chmOut(format, 2 * kFrames), chsOut(format, 2 * kFrames);
  for (int32_t first = 0; first < kFrames; first += 300) {
    const BufferStruct in = interleavedStereo(input, static_cast<size_t>(first));
    chm.process(in, 1, 300, interleavedStereo(chmOut, static_cast<size_t>(first)));
    chs.process(in, 1, 300, interleavedStereo(chsOut, static_cast<size_t>(first)));
    // These words have the same index in both blocks, so the kChs names serve for both. The ring
    // cursor is left out because the ring layouts differ.
    for (int w : {int{kChsStateReleaseState}, kChsStateReleaseState + 1, int{kChsStateSumPrev2}, int{kChsStateSumPrev1},
                  int{kChsStateGainMeter}}) {
      ASSERT_EQ(chm.states()[static_cast<size_t>(w)], chs.states()[static_cast<size_t>(w)]) << "word " << w;
    }
    // The meters sit at different places in the two blocks, so each is paired by name.
    const std::pair<int, int> meters[] = {{kChmStateLevelIn0, kChsStateLevelIn0},
                                          {kChmStateHoldIn0, kChsStateHoldIn0},
                                          {kChmStateLevelOut0, kChsStateLevelOut0},
                                          {kChmStateHoldOut0, kChsStateHoldOut0}};
    for (const auto& [chmWord, chsWord] : meters) {
      ASSERT_EQ(chm.states()[static_cast<size_t>(chmWord)], chs.states()[static_cast<size_t>(chsWord)]);
    }
  }
  // Covers channel 1 as well, which a mono call has to treat alike in both exports.
  EXPECT_TRUE(chmOut == chsOut);
}

INSTANTIATE_TEST_SUITE_P(Formats, MonoEquivalence, testing::Values(int32_t{kFormatFloat32}, int32_t{kFormatInt16}));

}  // namespace
}  // namespace orvtest
