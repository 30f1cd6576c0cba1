// Which frame path a call takes. Only the check build of a deliverable
// counts its calls per path (OrvCheckedPathCounts, in the order of the
// engine's FramePath list); elsewhere these tests are skipped. In the
// check build every fast-path call is also compared with the literal loop,
// so these tests pin that the key layouts really reach the paths that the
// suites' comparisons then cover.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "LimiterHarness.h"
#include "OrvCheckedPaths.h"
#include "OrvTestDeliverable.h"

namespace orvtest {
namespace {

using Path = FramePath;

std::vector<uint32_t> pathCounts() { return checkedPathCounts(library().symbol("OrvCheckedPathCounts")); }

enum class Layout { Interleaved, Planar, Mono };

struct PathCase {
  std::string name;
  Layout layout;
  int32_t lookahead;
  int32_t frames;
  int32_t ringExtra;  // cells beyond the required ring
  Path sse2Path;      // the path of the SSE2 deliverables; the others run the literal loop
  EntryPoint entry = EntryPoint::Chs;
  int32_t format = kFormatFloat32;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class FramePath : public testing::TestWithParam<PathCase> {
 protected:
  void SetUp() override {
    if (library().symbol("OrvCheckedPathCounts") == nullptr) {
      GTEST_SKIP() << "not a check build";
    }
  }
};

TEST_P(FramePath, KeyLayoutsTakeTheirPath) {
  const PathCase& c = GetParam();
  ChCoefs coefs = limiterCoefs(c.lookahead, 16, 0, 8, 0.999f, 0.5f);
  coefs.ringSize = requiredRing(c.entry, coefs) + c.ringExtra;
  orvhost::Stream stream = openStream(c.entry, coefs);

  const int32_t frames = c.frames > 0 ? c.frames : 1;
  Samples input(c.format, 2 * static_cast<size_t>(frames));
  TestSignal(7, c.format).fill(input, frames);
  Samples output(c.format, 2 * static_cast<size_t>(frames));
  BufferStruct in{};
  BufferStruct out{};
  int32_t channels = 2;
  if (c.layout == Layout::Planar) {
    for (int ch = 0; ch < 2; ++ch) {
      in.channel[ch] = {input.at(static_cast<size_t>(ch * frames)), 1, c.format, 0, 0};
      out.channel[ch] = {output.at(static_cast<size_t>(ch * frames)), 1, c.format, 0, 0};
    }
  } else {
    in = interleavedStereo(input);
    out = interleavedStereo(output);
    channels = c.layout == Layout::Mono ? 1 : 2;
  }

  const std::vector<uint32_t> before = pathCounts();
  ASSERT_EQ(before.size(), static_cast<size_t>(Path::Count));
  stream.process(in, channels, c.frames, out);
  const std::vector<uint32_t> after = pathCounts();

  const Path expected = deliverable().isa == "sse2" ? c.sse2Path : Path::Literal;
  for (size_t p = 0; p < after.size(); ++p) {
    EXPECT_EQ(after[p] - before[p], p == static_cast<size_t>(expected) ? 1u : 0u) << "path " << p;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FramePath,
    testing::Values(
        PathCase{"InterleavedLookahead64Block256", Layout::Interleaved, 64, 256, 0, Path::Pipeline},
        PathCase{"InterleavedLookahead200Block300", Layout::Interleaved, 200, 300, 0, Path::Pipeline},
        PathCase{"InterleavedShortBlock", Layout::Interleaved, 64, 63, 0, Path::InRunsInterleaved},
        PathCase{"InterleavedLookahead2", Layout::Interleaved, 2, 256, 0, Path::InRunsInterleaved},
        PathCase{"PlanarLookahead64Block256", Layout::Planar, 64, 256, 0, Path::InRunsPlanar},
        PathCase{"NoFrames", Layout::Interleaved, 64, 0, 0, Path::Literal},
        PathCase{"NegativeFrames", Layout::Interleaved, 64, -5, 0, Path::Literal},
        PathCase{"MostNegativeFrames", Layout::Interleaved, 64, INT32_MIN, 0, Path::Literal},
        PathCase{"RingLargerThanRequired", Layout::Interleaved, 64, 256, 1, Path::Literal},
        PathCase{"MonoLookahead64Block256", Layout::Mono, 64, 256, 0, Path::ChsMonoKernel},
        PathCase{"MonoInt16", Layout::Mono, 64, 256, 0, Path::ChsMonoKernel, EntryPoint::Chs, kFormatInt16},
        PathCase{"MonoShortBlock", Layout::Mono, 64, 63, 0, Path::Literal},
        PathCase{"MonoLookahead3", Layout::Mono, 3, 256, 0, Path::Literal},
        PathCase{"MonoLookahead2048", Layout::Mono, 2048, 4096, 0, Path::Literal},
        PathCase{"StereoInt16", Layout::Interleaved, 64, 256, 0, Path::ChsStereoInt16Kernel, EntryPoint::Chs,
                 kFormatInt16},
        PathCase{"PlanarInt16", Layout::Planar, 200, 300, 0, Path::ChsStereoInt16Kernel, EntryPoint::Chs, kFormatInt16},
        PathCase{"ChmLimiter", Layout::Mono, 64, 256, 0, Path::ChmKernel, EntryPoint::Chm},
        PathCase{"ChmLimiterInt16", Layout::Mono, 64, 256, 0, Path::ChmKernel, EntryPoint::Chm, kFormatInt16},
        PathCase{"ChmRingLargerThanRequired", Layout::Mono, 64, 256, 1, Path::Literal, EntryPoint::Chm}),
    caseName<PathCase>);

}  // namespace
}  // namespace orvtest
