// How the entry points use the host's records: which channel count picks
// which path, which words are read or left alone, buffer layouts (strides,
// descending and in-place buffers), the unaligned release state, and the
// refusal to limit with a ring geometry that would leave the ring.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "LimiterHarness.h"

namespace orvtest {
namespace {

// The planar layouts below use this as the offset of channel 1, so it sets both the length of a
// run and where the channels lie in storage.
constexpr int32_t kFrames = 700;

// The lookahead of 5 is deliberately no power of two, so the window (8 frames) and the delay
// differ. The smoother's weight is 4 * (4 + 4) = 32, which the shift of 5 brings back to unity.
ChCoefs limitingCoefs() {
  ChCoefs c;
  c.lookahead = 5;
  c.rampLength = 4;
  c.flatLength = 4;
  c.sumShift = 5;
  c.release = 0.99f;
  c.threshold = 0.3f;
  return c;
}

struct Result {
  Samples output;
  std::vector<uint32_t> states;
  std::vector<uint32_t> ring;
  // Equality covers the samples, the state words and the ring together, so two runs match only if
  // a following call would also start from the same memory.
  bool operator==(const Result&) const = default;
};

// Each run opens a stream of its own, so no state carries over from one result to the next and any
// two can be compared directly.
Result runInterleaved(EntryPoint entry, int32_t channels, Samples& input) {
  orvhost::Stream stream = openStream(entry, limitingCoefs());
  Samples output = processAll(stream, input, channels);
  return {output, stream.states(), stream.ring()};
}

Samples testInput(int32_t format) {
  Samples input(format, 2 * kFrames);
  TestSignal(5, format).fill(input, kFrames);
  return input;
}

TEST(ChannelSelection, EveryCountButOneTakesTheTwoChannelPath) {
  for (int32_t format : {kFormatFloat32, kFormatInt16}) {
    Samples input = testInput(format);
    const Result twoChannels = runInterleaved(EntryPoint::Chs, 2, input);
    for (int32_t channels : {0, -1, 3, INT32_MIN, INT32_MAX}) {
      EXPECT_TRUE(runInterleaved(EntryPoint::Chs, channels, input) == twoChannels) << "channels " << channels;
    }
    // This is the control for the loop above: if one channel gave the same result as two, the
    // equalities would prove nothing about which path was taken.
    EXPECT_FALSE(runInterleaved(EntryPoint::Chs, 1, input) == twoChannels);
  }
}

// The same channel 0 signal is run twice, once interleaved with a live channel 1 and once alone.
// Equal output shows that channel 0 does not depend on channel 1, and the planted meter words show
// that channel 1's state is not written.
TEST(ChannelSelection, OneChannelLeavesChannelOneAlone) {
  for (EntryPoint entry : {EntryPoint::Chs, EntryPoint::Chm}) {
    for (int32_t format : {kFormatFloat32, kFormatInt16}) {
      Samples input = testInput(format);
      const Result interleaved = runInterleaved(entry, 1, input);

      // Channel 0 alone in buffers of its own; channel 1's descriptor words
      // are garbage (a null sample pointer) and its meters signalling NaNs.
      Samples mono(format, kFrames), monoOut(format, kFrames);
      for (size_t k = 0; k < static_cast<size_t>(kFrames); ++k) {
        mono.setBits(k, input.bits(2 * k));
      }
      orvhost::Stream stream = openStream(entry, limitingCoefs());
      if (entry == EntryPoint::Chs) {
        for (int w : {kChsStateLevelIn1, kChsStateHoldIn1, kChsStateLevelOut1, kChsStateHoldOut1}) {
          // Adding the word index gives each meter its own payload, so an exchange between words
          // shows as well. Float arithmetic would set the quiet bit, so even a result that is
          // still NaN would differ from the planted bits.
          stream.states()[static_cast<size_t>(w)] = 0x7F800001u + static_cast<uint32_t>(w);
        }
      }
      const std::vector<uint32_t> before = stream.states();
      stream.process(monoOnly(mono), 1, kFrames, monoOnly(monoOut));
      for (size_t k = 0; k < static_cast<size_t>(kFrames); ++k) {
        // Frame k is sample k in the buffer of its own but sample 2k in the interleaved one.
        ASSERT_EQ(monoOut.bits(k), interleaved.output.bits(2 * k)) << "frame " << k;
      }
      if (entry == EntryPoint::Chs) {
        for (int w : {kChsStateLevelIn1, kChsStateHoldIn1, kChsStateLevelOut1, kChsStateHoldOut1}) {
          EXPECT_EQ(stream.states()[static_cast<size_t>(w)], before[static_cast<size_t>(w)]) << "word " << w;
        }
      }
    }
  }
}

TEST(UnusedWords, OutputFormatsAndChannelOneFormatAreNeverConsulted) {
  for (EntryPoint entry : {EntryPoint::Chs, EntryPoint::Chm}) {
    // OrvCHMproc gets one channel because two would make it copy instead of limit; OrvCHSproc gets
    // two so that channel 1's descriptor is really in use.
    const int32_t channels = entry == EntryPoint::Chs ? 2 : 1;
    for (int32_t format : {kFormatFloat32, kFormatInt16}) {
      Samples input = testInput(format);
      const Result plain = runInterleaved(entry, channels, input);
      Samples output(format, 2 * kFrames);
      BufferStruct in = interleavedStereo(input);
      BufferStruct out = interleavedStereo(output);
      const int32_t other = format == kFormatInt16 ? kFormatFloat32 : kFormatInt16;
      // Only input channel 0 keeps the true format, so it alone must decide how both channels are
      // read and written. An engine that consulted one of the altered words would treat samples as
      // the wrong type and miss the plain result.
      in.channel[1].format = other;
      out.channel[0].format = other;
      out.channel[1].format = 2;
      orvhost::Stream stream = openStream(entry, limitingCoefs());
      stream.process(in, channels, kFrames, out);
      EXPECT_TRUE(output == plain.output);
      EXPECT_EQ(stream.states(), plain.states);
    }
  }
}

// The entry point is called directly because the test must fill the reserved argument and the
// extern record itself. The states and ring start as for the plain run, so output, states and ring
// must all come out equal.
TEST(UnusedWords, ReservedArgumentAndExternWordsAreNeverRead) {
  for (EntryPoint entry : {EntryPoint::Chs, EntryPoint::Chm}) {
    Samples input = testInput(kFormatFloat32);
    const Result plain = runInterleaved(entry, 1, input);

    const std::vector<uint32_t> coefs = limitingCoefs().words(entry);
    std::vector<uint32_t> states = freshStates(entry);
    std::vector<uint32_t> ring(coefs[kChCoefRingSize], 0u);
    ExternStruct ext{};
    ext.ring = ring.data();
    ext.unused1 = ext.unused2 = ext.unused3 = 0xFFFFFFFFu;
    // A null pointer makes a read through this field fail outright instead of returning a
    // plausible value.
    ext.errorHistory = nullptr;
    Samples output(kFormatFloat32, 2 * kFrames);
    const BufferStruct in = interleavedStereo(input);
    const BufferStruct out = interleavedStereo(output);
    int32_t framesDone = 0;
    // The qualification is needed: the loop variable `entry` hides the function of the same name.
    orvtest::entry(entry)(&in, 1, kFrames, &out, 0xDEADBEEFu, &framesDone, coefs.data(), states.data(), &ext);
    EXPECT_EQ(framesDone, kFrames);
    EXPECT_TRUE(output == plain.output);
    EXPECT_EQ(states, plain.states);
    EXPECT_EQ(ring, plain.ring);
  }
}

// Where a layout puts channel c's sample of frame k, in samples from the
// start of its storage; the descriptor steps backwards when `descending`.
struct Layout {
  const char* name;
  int32_t stride;
  int32_t offset0, offset1;
  bool descending;
  bool inPlace;
  bool swapOutput = false;  // output channel 0 where input channel 1 lies, and the other way round
};

size_t place(const Layout& l, int ch, int32_t k) {
  // Descending storage keeps frame 0 at the highest position. With stride 2, channel 1's frame 0
  // lies at 1 + 699 * 2 = 1399 and frame 699 at 1.
  const int32_t frame = l.descending ? kFrames - 1 - k : k;
  return static_cast<size_t>((ch == 0 ? l.offset0 : l.offset1) + frame * l.stride);
}

BufferStruct describe(const Layout& l, Samples& storage) {
  BufferStruct b{};
  for (int ch = 0; ch < 2; ++ch) {
    // The pointer addresses frame 0 in either direction, not the start of the storage; for a
    // descending layout the negative stride then leads down from there.
    b.channel[ch].data = storage.at(place(l, ch, 0));
    b.channel[ch].stride = l.descending ? -l.stride : l.stride;
    b.channel[ch].format = storage.format();
  }
  return b;
}

class BufferLayouts : public testing::TestWithParam<Layout> {};

TEST_P(BufferLayouts, GiveTheSameResultsAsSeparateInterleavedBuffers) {
  const Layout& l = GetParam();
  // Sized for the widest layout: with stride 3, channel 1's last sample is at 2 + 699 * 3 = 2099,
  // inside the 2102 samples.
  const size_t storageSamples = static_cast<size_t>(3 * kFrames + 2);
  struct Path {
    EntryPoint entry;
    int32_t channels;
  };
  for (const Path path :
       {Path{EntryPoint::Chs, 2}, Path{EntryPoint::Chs, 1}, Path{EntryPoint::Chm, 1}, Path{EntryPoint::Chm, 2}}) {
    if (l.swapOutput && path.entry == EntryPoint::Chm && path.channels != 1) {
      continue;  // the copy of channel 0 would land on channel 1's input before it is read
    }
    for (int32_t format : {kFormatFloat32, kFormatInt16}) {
      Samples input = testInput(format);
      // The interleaved run with separate buffers is the reference; it uses the same coefficients
      // and a fresh stream, so the layout is the only difference.
      const Result reference = runInterleaved(path.entry, path.channels, input);

      Samples inStorage(format, storageSamples), outStorage(format, storageSamples);
      for (int32_t k = 0; k < kFrames; ++k) {
        for (int ch = 0; ch < 2; ++ch) {
          inStorage.setBits(place(l, ch, k), input.bits(2 * static_cast<size_t>(k) + static_cast<size_t>(ch)));
        }
      }
      // For in-place layouts the engine overwrites its own input, so results are read back from
      // the input storage. This must stay a reference: a copy would not see what the engine
      // writes.
      Samples& written = l.inPlace ? inStorage : outStorage;
      const BufferStruct in = describe(l, inStorage);
      BufferStruct out = describe(l, written);
      if (l.swapOutput) {
        // Only the descriptors are exchanged. In the in-place case each output channel then lands
        // on the other channel's input.
        std::swap(out.channel[0], out.channel[1]);
      }
      orvhost::Stream stream = openStream(path.entry, limitingCoefs());
      stream.process(in, path.channels, kFrames, out);

      // One channel writes channel 0 alone. Two channels write both, whether OrvCHSproc limits
      // them or OrvCHMproc copies them.
      const int channelsWritten = path.channels == 1 ? 1 : 2;
      for (int32_t k = 0; k < kFrames; ++k) {
        for (int ch = 0; ch < channelsWritten; ++ch) {
          ASSERT_EQ(written.bits(place(l, l.swapOutput ? 1 - ch : ch, k)),
                    reference.output.bits(2 * static_cast<size_t>(k) + static_cast<size_t>(ch)))
              << "entry " << static_cast<int>(path.entry) << ", channels " << path.channels << ", format " << format
              << ", frame " << k << ", channel " << ch;
        }
      }
      EXPECT_EQ(stream.states(), reference.states);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, BufferLayouts,
                         testing::Values(Layout{"Planar", 1, 0, kFrames, false, false},
                                         Layout{"Stride3", 3, 0, 2, false, false},
                                         Layout{"ChannelsSwapped", 2, 1, 0, false, false},
                                         Layout{"Descending", 2, 0, 1, true, false},
                                         Layout{"InPlaceInterleaved", 2, 0, 1, false, true},
                                         Layout{"InPlacePlanarDescending", 1, 0, kFrames, true, true},
                                         // Both samples of a frame are read before either is written.
                                         Layout{"InPlaceSwapped", 2, 0, 1, false, true, true}),
                         caseName<Layout>);

// The state block starts one word, then two words, into the vector. The double at its byte 4 is
// thus 8-byte aligned in one pass and only 4-byte aligned in the other.
TEST(ReleaseState, IsReadAndWrittenAtByte4WhateverTheBlockAlignment) {
  // Release 1.0 holds the stored -0.6875 through silent frames.
  ChCoefs coefs;
  coefs.release = 1.0f;
  for (EntryPoint entry : {EntryPoint::Chs, EntryPoint::Chm}) {
    const std::vector<uint32_t> words = coefs.words(entry);
    for (size_t first = 0; first < 2; ++first) {
      // The spare words leave room for the shift and for a guard word on each side of the block,
      // which must still hold the fill value at the end.
      std::vector<uint32_t> block(2 + kChsStateWords + 1, kUntouchedWord);
      uint32_t* states = block.data() + first + 1;
      const std::vector<uint32_t> fresh = freshStates(entry);
      std::copy(fresh.begin(), fresh.end(), states);
      const double stored = -0.6875;
      // The double straddles words 1 and 2 and may be misaligned, so it is copied by bytes instead
      // of being stored through a double pointer.
      std::memcpy(reinterpret_cast<unsigned char*>(states) + 4, &stored, 8);
      std::vector<uint32_t> ring(words[kChCoefRingSize], 0u);
      ExternStruct ext{};
      ext.ring = ring.data();
      Samples input = constantStereo(kFormatFloat32, 3, 0, 0), output(kFormatFloat32, 6);
      const BufferStruct in = interleavedStereo(input), out = interleavedStereo(output);
      int32_t framesDone = 0;
      orvtest::entry(entry)(&in, 1, 3, &out, 0, &framesDone, words.data(), states, &ext);

      // Silence has the target -1.0, and release 1.0 keeps the whole distance to it: -1.0 + 0.3125
      // * 1.0 = -0.6875 on every frame, with no rounding.
      EXPECT_EQ(static_cast<int32_t>(states[kChsStateSumPrev1]), -1476395008);  // -0.6875 * 2^31
      double after;
      std::memcpy(&after, reinterpret_cast<unsigned char*>(states) + 4, 8);
      EXPECT_EQ(after, -0.6875) << "block at word offset " << first + 1;
      EXPECT_EQ(block[first], kUntouchedWord);
      EXPECT_EQ(block[first + 1 + static_cast<size_t>(orvhost::stateWords(entry))], kUntouchedWord);
    }
  }
}

// A limiting call checks the ring geometry once, before any frame, and
// does nothing but the meters when a cursor step could leave the ring.
struct GeometryCase {
  const char* name;
  int32_t ringSize, ringPos, rampLength, flatLength, lookahead;
};

class RingSafety : public testing::TestWithParam<GeometryCase> {};

// Refusal must look the same on all three limiting paths and in both formats: output, ring and the
// state words below the meters stay as they were, while the call still reports its frames as done.
TEST_P(RingSafety, RefusesToLimit) {
  const GeometryCase& g = GetParam();
  ChCoefs coefs;
  coefs.ringSize = g.ringSize;
  coefs.rampLength = g.rampLength;
  coefs.flatLength = g.flatLength;
  coefs.lookahead = g.lookahead;
  struct Path {
    EntryPoint entry;
    int32_t channels;
  };
  for (const Path path : {Path{EntryPoint::Chs, 2}, Path{EntryPoint::Chs, 1}, Path{EntryPoint::Chm, 1}}) {
    for (int32_t format : {kFormatFloat32, kFormatInt16}) {
      const std::vector<uint32_t> words = coefs.words(path.entry);
      std::vector<uint32_t> states = freshStates(path.entry);
      states[kChsStateRingPos] = static_cast<uint32_t>(g.ringPos);
      // A signalling NaN shows whether the gain meter was touched, since arithmetic on it would
      // change its bits.
      states[kChsStateGainMeter] = 0x7F800001u;
      for (int w = kChsStateLevelIn0; w < orvhost::stateWords(path.entry); ++w) {
        setStateFloat(states, w, 0.5f);
      }
      const std::vector<uint32_t> before = states;
      // The vector has 64 cells whatever ring size the case claims. Each cell holds a different
      // value near 1.0, so a moved cell is noticed as well as an overwritten one.
      std::vector<uint32_t> ring(64);
      for (size_t i = 0; i < ring.size(); ++i) {
        ring[i] = 0x3F800000u + static_cast<uint32_t>(i);
      }
      const std::vector<uint32_t> ringBefore = ring;
      ExternStruct ext{};
      ext.ring = ring.data();
      // Channel 0 is loud on purpose: the meters must nevertheless fall as if it were silent, 0.5
      // * 0.5^4 = 0.03125, which shows that the refused input is not metered.
      Samples input = constantStereo(format, 4, format == kFormatInt16 ? 20000u : bitsOf(0.75f), 0u);
      Samples output(format, 8);
      const Samples untouched = output;
      const BufferStruct in = interleavedStereo(input), out = interleavedStereo(output);
      int32_t framesDone = 0;
      orvtest::entry(path.entry)(&in, path.channels, 4, &out, 0, &framesDone, words.data(), states.data(), &ext);

      EXPECT_EQ(framesDone, 4);
      EXPECT_TRUE(output == untouched);
      EXPECT_EQ(ring, ringBefore);
      for (int w = 0; w < kChsStateLevelIn0; ++w) {
        EXPECT_EQ(states[static_cast<size_t>(w)], before[static_cast<size_t>(w)]) << "word " << w;
      }
      // Levels of 0.5 fall as for four silent frames (meterDecay 0.5).
      EXPECT_EQ(stateFloat(states, kChsStateLevelIn0), 0.03125f);
      // The hold word keeps its 0.5 while the level beside it decays.
      EXPECT_EQ(stateFloat(states, kChsStateHoldIn0), 0.5f);
    }
  }
}

// Each case spoils one value of a geometry that is otherwise acceptable, so a refusal points to a
// single check. The cursor must lie in 0 to ringSize - 1, whereas the lengths may equal the ring
// size and are refused from ringSize + 1. The last case passes the comparison with the ring size,
// so it needs a limit of its own.
INSTANTIATE_TEST_SUITE_P(
    BadGeometries, RingSafety,
    testing::Values(GeometryCase{"NoRing", 0, 0, 1, 0, 0}, GeometryCase{"NegativeRing", -4, 0, 1, 0, 0},
                    GeometryCase{"CursorBelowRing", 8, -1, 1, 0, 0}, GeometryCase{"CursorAtRingSize", 8, 8, 1, 0, 0},
                    GeometryCase{"CursorFarOut", 8, 1000, 1, 0, 0}, GeometryCase{"NegativeRamp", 8, 0, -1, 0, 0},
                    GeometryCase{"RampAboveRing", 8, 0, 9, 0, 0}, GeometryCase{"NegativeFlat", 8, 0, 1, -1, 0},
                    GeometryCase{"FlatAboveRing", 8, 0, 1, 9, 0}, GeometryCase{"NegativeLookahead", 8, 0, 1, 0, -1},
                    GeometryCase{"MostNegativeLookahead", 8, 0, 1, 0, INT32_MIN},
                    GeometryCase{"LookaheadAboveRing", 8, 0, 1, 0, 9},
                    // The doubling step would overflow past 2^30.
                    GeometryCase{"LookaheadAbove2To30", INT32_MAX, 0, 1, 0, (1 << 30) + 1}),
    caseName<GeometryCase>);

// This is the accepting side of the bounds: all three lengths equal the ring size and the cursor
// starts at 3, the last cell. The lines overlap in so small a ring, so no sample values are
// checked, only that the call limits and the cursor stays inside.
TEST(RingSafety, AcceptsEveryStepUpToTheRingSize) {
  // Not the required geometry, but every step stays in the four cells.
  ChCoefs coefs;
  coefs.ringSize = 4;
  coefs.rampLength = 4;
  coefs.flatLength = 4;
  coefs.lookahead = 4;
  for (EntryPoint entry : {EntryPoint::Chs, EntryPoint::Chm}) {
    orvhost::Stream stream = openStream(entry, coefs);
    stream.states()[kChsStateRingPos] = 3;
    Samples input = constantStereo(kFormatFloat32, 50, bitsOf(0.25f), bitsOf(0.5f));
    const Samples untouched(kFormatFloat32, 100);
    const Samples output = processAll(stream, input, entry == EntryPoint::Chs ? 2 : 1);
    // A refused call writes no output, so a changed first sample shows that limiting took place.
    EXPECT_NE(output.bits(0), untouched.bits(0));
    EXPECT_GE(static_cast<int32_t>(stream.states()[kChsStateRingPos]), 0);
    EXPECT_LT(static_cast<int32_t>(stream.states()[kChsStateRingPos]), 4);
  }
}

// Two channels on OrvCHMproc use no ring, so a size that limiting would refuse must not stop the
// copy. Output equal to input also rules out a refusal, which would leave the output unwritten.
TEST(RingSafety, PassThroughDoesNotCheck) {
  ChCoefs coefs;
  coefs.ringSize = -1;
  orvhost::Stream stream = openStream(EntryPoint::Chm, coefs);
  Samples input = constantStereo(kFormatFloat32, 3, bitsOf(0.25f), bitsOf(0.5f));
  EXPECT_TRUE(processAll(stream, input, 2) == input);
}

}  // namespace
}  // namespace orvtest
