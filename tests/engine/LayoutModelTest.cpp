// OrvCHSproc against the reference model on buffer layouts other than
// plain interleaved stereo, over look-aheads of every window pass count
// from 0 to 9 and many block sizes: separate channel arrays, wide strides,
// processing in place, and output that overwrites input samples of later
// frames of the same block (which the frame order makes visible).
// Deliverable and model run on identical copies of the same storage, which
// must come out identical.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "LimiterHarness.h"
#include "LimiterModel.h"
#include "OrvTestDeliverable.h"

namespace orvtest {
namespace {

constexpr int32_t kStreamFrames = 3000;
constexpr int32_t kBlockSizes[] = {1, 37, 64, 256, 700, 5, 129};

// Where channel c's sample of frame k lies, in samples from the start of
// one call's storage, for the input and the output.
struct Layout {
  const char* name;
  int32_t stride;
  int32_t inOffset0, inOffset1;  // in frames of `block` when planar, else in samples
  int32_t outOffset0, outOffset1;
  bool planar;            // offsets count whole blocks: channel c at c * block
  int32_t outFrameShift;  // output lies this many frames after the input
};

size_t storageSamples(const Layout& l, int32_t block) {
  return static_cast<size_t>((block + 4) * std::max(l.stride, 2) * 3 + 16);
}

BufferStruct describe(const Layout& l, Samples& storage, int32_t block, bool output) {
  BufferStruct b{};
  for (int ch = 0; ch < 2; ++ch) {
    int32_t offset = output ? (ch == 0 ? l.outOffset0 : l.outOffset1) : (ch == 0 ? l.inOffset0 : l.inOffset1);
    if (l.planar) {
      offset *= block + 4;
    }
    if (output) {
      offset += l.outFrameShift * l.stride;
    }
    b.channel[ch].data = storage.at(static_cast<size_t>(offset + 4 * l.stride));
    b.channel[ch].stride = l.stride;
    b.channel[ch].format = storage.format();
  }
  return b;
}

struct LayoutCase {
  std::string name;
  Layout layout;
  ChCoefs coefs;
  int32_t format;
};

ChCoefs limiting(int32_t lookahead, int32_t ramp, int32_t flat, int32_t shift) {
  return limiterCoefs(lookahead, ramp, flat, shift, 0.999f, 0.3f);
}

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class LayoutAgainstModel : public testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutAgainstModel, StorageAndStatesMatchTheModel) {
  const LayoutCase& c = GetParam();
  const bool x87 = deliverable().doublesOnX87();
  orvhost::Stream stream = openStream(EntryPoint::Chs, c.coefs);
  LimiterModel model(EntryPoint::Chs, x87 ? DoubleSteps::kExtended : DoubleSteps::kOnce, stream.states());
  std::mt19937 random(static_cast<uint32_t>(c.name.size()) * 7919u + static_cast<uint32_t>(c.format));
  TestSignal signal(static_cast<uint32_t>(c.coefs.lookahead) + 11u, c.format);

  int32_t done = 0;
  for (int call = 0; done < kStreamFrames; ++call) {
    const int32_t block = kBlockSizes[static_cast<size_t>(call) % std::size(kBlockSizes)];
    Samples frames(c.format, 2 * static_cast<size_t>(block));
    signal.fill(frames, block);
    Samples storage(c.format, storageSamples(c.layout, block));
    for (size_t i = 0; i < storage.size(); ++i) {
      storage.setBits(i, static_cast<uint32_t>(random()) & (c.format == kFormatInt16 ? 0x7FFFu : 0x3EFFFFFFu));
    }
    const BufferStruct in = describe(c.layout, storage, block, false);
    const size_t sampleBytes = c.format == kFormatInt16 ? 2 : 4;
    for (int ch = 0; ch < 2; ++ch) {
      const auto* base = static_cast<const unsigned char*>(in.channel[ch].data);
      const size_t first = static_cast<size_t>(base - static_cast<const unsigned char*>(storage.data())) / sampleBytes;
      for (int32_t k = 0; k < block; ++k) {
        storage.setBits(first + static_cast<size_t>(k * c.layout.stride),
                        frames.bits(2 * static_cast<size_t>(k) + static_cast<size_t>(ch)));
      }
    }
    Samples expected = storage;
    const BufferStruct out = describe(c.layout, storage, block, true);
    const BufferStruct expIn = describe(c.layout, expected, block, false);
    const BufferStruct expOut = describe(c.layout, expected, block, true);

    stream.process(in, 2, block, out);
    int32_t modelDone = 0;
    model.process(expIn, 2, block, expOut, &modelDone, stream.coefs());

    ASSERT_TRUE(storage == expected) << c.name << ", call " << call << ", block " << block;
    ASSERT_EQ(stream.states(), model.states()) << c.name << ", call " << call << ", block " << block;
    done += block;
  }
}

std::vector<LayoutCase> layoutCases() {
  const Layout layouts[] = {
      {"Planar", 1, 0, 1, 2, 3, true, 0},
      {"Stride3", 3, 0, 1, 0, 2, false, 0},
      {"Stride2Swapped", 2, 1, 0, 0, 1, false, 0},
      {"InPlace", 2, 0, 1, 0, 1, false, 0},
      {"OutputOnLaterInput", 2, 0, 1, 0, 1, false, 1},
      {"OutputOnEarlierInput", 2, 0, 1, 0, 1, false, -1},
      {"PlanarOutputOnLaterInput", 1, 0, 1, 0, 1, true, 3},
  };
  const std::pair<const char*, ChCoefs> geometries[] = {
      {"L1_R1F0s0", limiting(1, 1, 0, 0)},     {"L2_R2F0s2", limiting(2, 2, 0, 2)},
      {"L4_R2F2s3", limiting(4, 2, 2, 3)},     {"L5_R4F4s5", limiting(5, 4, 4, 5)},
      {"L16_R8F0s6", limiting(16, 8, 0, 6)},   {"L32_R16F0s8", limiting(32, 16, 0, 8)},
      {"L64_R16F0s8", limiting(64, 16, 0, 8)}, {"L100_R16F0s8", limiting(100, 16, 0, 8)},
      {"L200_R8F8s7", limiting(200, 8, 8, 7)}, {"L300_R8F8s7", limiting(300, 8, 8, 7)},
  };
  std::vector<LayoutCase> cases;
  for (const Layout& l : layouts) {
    for (const auto& [geometryName, coefs] : geometries) {
      for (int32_t format : {kFormatFloat32, kFormatInt16}) {
        cases.push_back({std::string(l.name) + "_" + geometryName + (format == kFormatInt16 ? "_Int16" : "_Float"), l,
                         coefs, format});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutAgainstModel, testing::ValuesIn(layoutCases()), caseName<LayoutCase>);

}  // namespace
}  // namespace orvtest
