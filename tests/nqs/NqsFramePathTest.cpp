// Which frame path an OrvNQSproc call takes, read from the check build's
// call counters (OrvCheckedPathCounts, in the engine's FramePath order);
// skipped on other builds. In the check build every fast-path call is also
// compared with the literal loop, so these cases pin that the usual calls
// reach the kernel that the suite's comparisons then cover.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "NqsHarness.h"
#include "OrvCheckedPaths.h"
#include "OrvTestDeliverable.h"

namespace orvtest {
namespace {

std::vector<uint32_t> pathCounts() { return checkedPathCounts(library().symbol("OrvCheckedPathCounts")); }

struct NqsPathCase {
  std::string name;
  int32_t channels;
  int32_t format;
  bool allpass;
  int32_t ditherMode;  // 0 random, else pattern
  int32_t lookahead;
  int32_t frames;
  int32_t ringExtra;  // cells beyond the required ring
  bool kernel;        // the SSE2 deliverables take the kernel, else the literal loop
};

void PrintTo(const NqsPathCase& c, std::ostream* os) { *os << c.name; }

// A limiting stream with a smoother of 16/0 and the ring it requires.
HostMemory limitingStream(const NqsPathCase& c) {
  HostMemory h = transparentStream();
  constexpr int32_t kRamp = 16;
  h.setCoef(kNqsCoefThreshold, 0.25f);
  h.setCoef(kNqsCoefRelease, 0.999f);
  h.setCoef(kNqsCoefRampLength, kRamp);
  h.setCoef(kNqsCoefSumShift, 8);
  h.setCoef(kNqsCoefLookahead, c.lookahead);
  h.setCoef(kNqsCoefDitherMode, c.ditherMode);
  h.setCoef(kNqsCoefDitherAmplitude, 64);
  h.setCoef(kNqsCoefShapeCoef1, -0.5f);
  if (c.allpass) {
    h.setCoef(kNqsCoefAllpassCoef1, 0.5f);
    h.setCoef(kNqsCoefAllpassCoef2, -0.25f);
    h.setCoef(kNqsCoefAllpassCoef3, 0.125f);
  }
  int32_t lp = 1;
  while (lp < c.lookahead) {
    lp *= 2;
  }
  const int32_t ring = lp + 2 * kRamp + 2 * c.lookahead + c.ringExtra;
  h.setCoef(kNqsCoefRingSize, ring);
  h.ring.assign(static_cast<size_t>(ring), 0u);
  return h;
}

class NqsFramePath : public testing::TestWithParam<NqsPathCase> {
 protected:
  void SetUp() override {
    if (library().symbol("OrvCheckedPathCounts") == nullptr) {
      GTEST_SKIP() << "not a check build";
    }
  }
};

TEST_P(NqsFramePath, UsualCallsTakeTheKernel) {
  const NqsPathCase& c = GetParam();
  HostMemory host = limitingStream(c);
  Block block = Block::interleaved(c.channels, c.frames, c.format);
  for (int32_t k = 0; k < c.frames; ++k) {
    for (int ch = 0; ch < c.channels; ++ch) {
      const float v = static_cast<float>((k * 37 + ch * 11) % 200 - 100) / 80.0f;
      if (c.format == kFormatInt16) {
        block.setInput(ch, k, static_cast<int16_t>(v * 20000.0f));
      } else {
        block.setInput(ch, k, v);
      }
    }
  }
  const std::vector<uint32_t> before = pathCounts();
  ASSERT_EQ(before.size(), static_cast<size_t>(FramePath::Count));
  callLibrary(host, block);
  const std::vector<uint32_t> after = pathCounts();

  const size_t expected =
      static_cast<size_t>(c.kernel && deliverable().isa == "sse2" ? FramePath::NqsKernel : FramePath::Literal);
  for (size_t p = 0; p < after.size(); ++p) {
    EXPECT_EQ(after[p] - before[p], p == expected ? 1u : 0u) << "path " << p;
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, NqsFramePath,
                         testing::Values(NqsPathCase{"StereoFloat", 2, kFormatFloat32, false, 0, 64, 256, 0, true},
                                         NqsPathCase{"StereoInt16Pattern", 2, kFormatInt16, false, 1, 64, 256, 0, true},
                                         NqsPathCase{"MonoFloatAllpass", 1, kFormatFloat32, true, 0, 200, 300, 0, true},
                                         NqsPathCase{"StereoInt16Allpass", 2, kFormatInt16, true, 0, 64, 256, 0, true},
                                         NqsPathCase{"ShortBlock", 2, kFormatFloat32, false, 0, 64, 63, 0, false},
                                         NqsPathCase{"Lookahead3", 2, kFormatFloat32, false, 0, 3, 256, 0, false},
                                         NqsPathCase{"RingLargerThanRequired", 2, kFormatFloat32, false, 0, 64, 256, 1,
                                                     false},
                                         NqsPathCase{"NoFrames", 2, kFormatFloat32, false, 0, 64, 0, 0, false}),
                         [](const testing::TestParamInfo<NqsPathCase>& param) { return param.param.name; });

}  // namespace
}  // namespace orvtest
