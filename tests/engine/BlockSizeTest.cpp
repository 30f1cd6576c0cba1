// Cutting a stream into blocks of another size changes only the per-call
// meters: the output samples, the ring and the limiter's state words come
// out the same, also where the output overlaps the ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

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

// Two-channel float output that overlaps the host's ring at the ring's
// beginning or at its end (the input lies elsewhere). Each frame's output
// samples overwrite ring cells that later frames read, so the frames must
// run strictly in order, each writing its output before the next frame
// starts: one call of all frames must leave the memory as one call per
// frame does. The calls have the required ring geometry and, for the whole
// block, enough frames for the fast paths, which must see the overlap
// whichever output sample lies in the ring.
struct RingOverlapCase {
  const char* name;
  bool planar;     // channels in blocks of stride 1, else interleaved
  bool atRingEnd;  // channel 0 starts in the ring and ends after it, else starts before and ends in it
  ChCoefs coefs;
};

constexpr int32_t kOverlapFrames = 300;
constexpr int32_t kCellsInRing = 100;  // output samples that lie in the ring
constexpr int32_t kMargin = 2 * kOverlapFrames + 16;

struct HostMemory {
  std::vector<uint32_t> cells;  // kMargin cells, the ring, kMargin cells
  std::vector<uint32_t> limiterState;
  bool operator==(const HostMemory&) const = default;
};

// Runs the stream in calls of `framesPerCall` frames.
HostMemory runOverTheRing(const RingOverlapCase& c, const Samples& signal, int32_t framesPerCall) {
  const std::vector<uint32_t> coefs = c.coefs.words(EntryPoint::Chs);
  const auto ringSize = static_cast<int32_t>(coefs[kChCoefRingSize]);
  HostMemory memory{std::vector<uint32_t>(static_cast<size_t>(2 * kMargin + ringSize), kUntouchedWord),
                    std::vector<uint32_t>(kChsStateWords, 0u)};
  uint32_t* ring = memory.cells.data() + kMargin;
  std::fill(ring, ring + ringSize, 0u);

  // Cells relative to the ring's first cell: where each channel's frame 0
  // lies, and the distance between frames.
  const int32_t stride = c.planar ? 1 : 2;
  const int32_t span = stride * (kOverlapFrames - 1) + 1;  // cells from channel 0's first sample to its last
  const int32_t first0 = c.atRingEnd ? ringSize - kCellsInRing : kCellsInRing - span - (c.planar ? 0 : 1);
  const int32_t first1 = c.planar ? (c.atRingEnd ? -kOverlapFrames - 8 : ringSize + 8) : first0 + 1;
  std::vector<uint32_t> input(2 * kOverlapFrames);
  for (int32_t k = 0; k < kOverlapFrames; ++k) {
    for (int ch = 0; ch < 2; ++ch) {
      const int32_t at = c.planar ? ch * kOverlapFrames + k : 2 * k + ch;
      input[static_cast<size_t>(at)] = signal.bits(static_cast<size_t>(2 * k + ch));
    }
  }

  const ExternStruct ext = {ring, 0, 0, 0, nullptr};
  for (int32_t done = 0; done < kOverlapFrames; done += framesPerCall) {
    const int32_t frames = std::min(framesPerCall, kOverlapFrames - done);
    BufferStruct in{}, out{};
    for (int ch = 0; ch < 2; ++ch) {
      const int32_t inFirst = c.planar ? ch * kOverlapFrames : ch;
      in.channel[ch] = {input.data() + inFirst + done * stride, stride, kFormatFloat32, 0, 0};
      out.channel[ch] = {ring + (ch == 0 ? first0 : first1) + done * stride, stride, kFormatFloat32, 0, 0};
    }
    int32_t framesDone = 0;
    entry(EntryPoint::Chs)(&in, 2, frames, &out, 0, &framesDone, coefs.data(), memory.limiterState.data(), &ext);
    EXPECT_EQ(framesDone, frames);
  }
  memory.limiterState.resize(kChsStateLevelIn0);  // the meters depend on the block size
  return memory;
}

void PrintTo(const RingOverlapCase& c, std::ostream* os) { *os << c.name; }

class OutputOverTheRing : public testing::TestWithParam<RingOverlapCase> {};

TEST_P(OutputOverTheRing, OneCallLeavesTheMemoryOfOneCallPerFrame) {
  const RingOverlapCase& c = GetParam();
  Samples signal(kFormatFloat32, 2 * kOverlapFrames);
  TestSignal(77, kFormatFloat32).fill(signal, kOverlapFrames);
  const HostMemory framewise = runOverTheRing(c, signal, 1);
  const HostMemory whole = runOverTheRing(c, signal, kOverlapFrames);
  ASSERT_EQ(whole.limiterState, framewise.limiterState);
  for (size_t i = 0; i < whole.cells.size(); ++i) {
    ASSERT_EQ(whole.cells[i], framewise.cells[i])
        << "cell " << static_cast<int64_t>(i) - kMargin << " from the ring's first cell";
  }
}

ChCoefs overlapCoefs(int32_t lookahead, int32_t ramp, int32_t flat, int32_t shift) {
  return limiterCoefs(lookahead, ramp, flat, shift, 0.999f, 0.3f);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, OutputOverTheRing,
    testing::Values(RingOverlapCase{"InterleavedAtRingBeginning_L64", false, false, overlapCoefs(64, 16, 0, 8)},
                    RingOverlapCase{"InterleavedAtRingEnd_L64", false, true, overlapCoefs(64, 16, 0, 8)},
                    RingOverlapCase{"PlanarAtRingBeginning_L64", true, false, overlapCoefs(64, 16, 0, 8)},
                    RingOverlapCase{"PlanarAtRingEnd_L64", true, true, overlapCoefs(64, 16, 0, 8)},
                    RingOverlapCase{"InterleavedAtRingBeginning_L200", false, false, overlapCoefs(200, 8, 8, 7)},
                    RingOverlapCase{"InterleavedAtRingEnd_L200", false, true, overlapCoefs(200, 8, 8, 7)},
                    RingOverlapCase{"PlanarAtRingBeginning_L200", true, false, overlapCoefs(200, 8, 8, 7)},
                    RingOverlapCase{"PlanarAtRingEnd_L200", true, true, overlapCoefs(200, 8, 8, 7)}),
    caseName<RingOverlapCase>);

}  // namespace
}  // namespace orvtest
