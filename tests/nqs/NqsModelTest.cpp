// The deliverable against the reference model, word for word, over random
// streams on all eight frame loops: random coefficient sets, states, ring
// geometries, buffer layouts and block sizes, several calls per stream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>

#include "NqsHarness.h"
#include "NqsRandom.h"
#include "OrvSettings.h"
#include "OrvTestDeliverable.h"

namespace orvtest {
namespace {

// One group of streams: channels and format go to the block generator as they stand, and allpass
// chooses the coefficient set.
struct Shape {
  int32_t channels;
  int32_t format;
  bool allpass;
  int streams;
};

void PrintTo(const Shape& s, std::ostream* os) {
  *os << "channels " << s.channels << ", format " << s.format << ", allpass " << (s.allpass ? "on" : "off");
}

// Each stream gets its own seed, so one can be replayed without the others. The library and the
// models start from copies of one memory and carry their state from call to call, so an error in a
// state word also has later calls in which to show. A failed ASSERT returns from this function and
// skips the shape's remaining streams.
void runStreams(const Shape& shape, uint32_t seedBase, RoundingTally& tally) {
  const bool x87 = orvtest::deliverable().doublesOnX87();
  for (int s = 0; s < shape.streams; ++s) {
    Random r(seedBase + static_cast<uint32_t>(s));
    HostMemory library = randomStream(r, shape.allpass);
    HostMemory sse2 = library;
    HostMemory x87Model = library;
    const int calls = r.between(3, 8);
    for (int call = 0; call < calls; ++call) {
      const Block block = randomBlock(r, shape.channels, shape.format);
      // An in-place call overwrites its input, so each run needs its own copy of the block.
      Block libraryBlock = block, sse2Block = block, x87Block = block;
      const int32_t done = callLibrary(library, libraryBlock);
      // This holds for frame counts of 0 and -3 too: the count comes back as given.
      ASSERT_EQ(done, block.frames);
      callModel(DoubleSteps::kOnce, sse2, sse2Block);
      const std::string where = "stream " + std::to_string(s) + " call " + std::to_string(call) + " (channels " +
                                std::to_string(shape.channels) + ", format " + std::to_string(block.format) +
                                ", frames " + std::to_string(block.frames) + ")";
      if (!x87) {
        const std::vector<std::string> diff = differences(library, libraryBlock, sse2, sse2Block);
        // Calling front() on the list works because the streamed text is evaluated on failure
        // only, when the list has an entry.
        ASSERT_TRUE(diff.empty()) << where << ": " << diff.size() << " words differ, first " << diff.front();
        continue;
      }
      callModel(DoubleSteps::kExtended, x87Model, x87Block);
      const std::vector<std::string> diff = differences(library, libraryBlock, x87Model, x87Block);
      ASSERT_TRUE(diff.empty()) << where << ": " << diff.size() << " words differ from the x87 model, first "
                                << diff.front();
      tally.add(library, libraryBlock, sse2, sse2Block);
      // The tally should show the rounding of one call. Without this reset the SSE2 state could
      // drift further from the library with each call and outgrow the bounds. x87Model needs no
      // reset, as it has just matched bit for bit.
      sse2 = library;
    }
  }
}

class NqsAgainstModel : public testing::TestWithParam<Shape> {};

TEST_P(NqsAgainstModel, MatchesWordForWord) {
  const Shape shape = GetParam();
  RoundingTally tally;
  // Adding 2 keeps the channel count -1 from making its term negative, and 50 gives the allpass
  // shapes another starting seed.
  const uint32_t seedBase =
      static_cast<uint32_t>(1000 * (shape.channels + 2) + 100 * shape.format) + (shape.allpass ? 50u : 0u);
  runStreams(shape, seedBase, tally);
  if (orvtest::deliverable().doublesOnX87()) {
    std::printf("%s\n", tally.summary().c_str());
    EXPECT_TRUE(tally.tooLarge.empty()) << "not of double-rounding size: " << tally.tooLarge.front();
  }
}

// Every loop: {two channels, one} x {16-bit, float} x {allpass on, off};
// channels 0 and -1 take the two-channel loops.
INSTANTIATE_TEST_SUITE_P(EveryLoop, NqsAgainstModel,
                         testing::Values(Shape{2, kFormatInt16, true, 60}, Shape{2, kFormatInt16, false, 60},
                                         Shape{2, kFormatFloat32, true, 60}, Shape{2, kFormatFloat32, false, 60},
                                         Shape{1, kFormatInt16, true, 60}, Shape{1, kFormatInt16, false, 60},
                                         Shape{1, kFormatFloat32, true, 60}, Shape{1, kFormatFloat32, false, 60},
                                         Shape{0, kFormatFloat32, true, 10}, Shape{-1, kFormatInt16, false, 10}),
                         [](const testing::TestParamInfo<Shape>& param) {
                           // gtest needs test names that are unique and free of signs such as a
                           // minus, so the channel counts are spelled out.
                           const Shape& s = param.param;
                           std::string name = s.channels == 1   ? "Mono"
                                              : s.channels == 2 ? "Stereo"
                                              : s.channels == 0 ? "Zero"
                                                                : "Minus";
                           name += s.format == kFormatInt16 ? "Int16" : "Float";
                           name += s.allpass ? "Allpass" : "Plain";
                           return name;
                         });

}  // namespace
}  // namespace orvtest
