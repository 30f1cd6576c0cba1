// Cutting a stream into blocks of another size changes only the per-call
// meters: the output samples, the ring and the limiter's state words come
// out the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "LimiterHarness.h"

namespace orvtest {
namespace {

struct BlockCase {
  const char* name;
  EntryPoint entry;
  int32_t format;
  int32_t channels;
  ChCoefs coefs;
};

// Limiting coefficients with threshold 0.4.
ChCoefs blockCoefs(int32_t lookahead, int32_t ramp, int32_t flat, int32_t shift, float release) {
  return limiterCoefs(lookahead, ramp, flat, shift, release, 0.4f);
}

const BlockCase kBlockCases[] = {
    {"ChsStereoFloat", EntryPoint::Chs, kFormatFloat32, 2, blockCoefs(5, 4, 4, 5, 0.99f)},
    {"ChsStereoInt16", EntryPoint::Chs, kFormatInt16, 2, blockCoefs(64, 16, 0, 8, 0.999f)},
    {"ChsMonoInt16", EntryPoint::Chs, kFormatInt16, 1, blockCoefs(3, 3, 0, 4, 0.9f)},
    {"ChmFloat", EntryPoint::Chm, kFormatFloat32, 1, blockCoefs(64, 8, 8, 7, 0.995f)},
    {"ChmInt16", EntryPoint::Chm, kFormatInt16, 1, blockCoefs(2, 1, 0, 0, 0.5f)},
};

struct Processed {
  Samples output;
  std::vector<uint32_t> ring;
  std::vector<uint32_t> limiterState;  // words 0 to 7
};

Processed processInBlocks(const BlockCase& c, Samples& input, int32_t frames, int32_t blockFrames) {
  orvhost::Stream stream = openStream(c.entry, c.coefs);
  Processed p{Samples(c.format, input.size()), {}, {}};
  for (int32_t first = 0; first < frames; first += blockFrames) {
    const int32_t n = std::min(blockFrames, frames - first);
    const BufferStruct in = interleavedStereo(input, static_cast<size_t>(first));
    const BufferStruct out = interleavedStereo(p.output, static_cast<size_t>(first));
    stream.process(in, c.channels, n, out);
  }
  p.ring = stream.ring();
  p.limiterState.assign(stream.states().begin(), stream.states().begin() + kChsStateLevelIn0);
  return p;
}

class BlockSizes : public testing::TestWithParam<BlockCase> {};

TEST_P(BlockSizes, OnlyTheMetersDependOnTheBlockSize) {
  const BlockCase& c = GetParam();
  constexpr int32_t kFrames = 3 * 4096 + 1000;
  Samples input(c.format, 2 * kFrames);
  TestSignal(1234, c.format).fill(input, kFrames);

  const Processed reference = processInBlocks(c, input, kFrames, 1);
  for (int32_t blockFrames : {13, 128, 4096}) {
    SCOPED_TRACE("blocks of " + std::to_string(blockFrames) + " frames");
    const Processed p = processInBlocks(c, input, kFrames, blockFrames);
    EXPECT_TRUE(p.output == reference.output);
    EXPECT_EQ(p.ring, reference.ring);
    EXPECT_EQ(p.limiterState, reference.limiterState);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, BlockSizes, testing::ValuesIn(kBlockCases), caseName<BlockCase>);

}  // namespace
}  // namespace orvtest
