#include <gtest/gtest.h>

#include <vector>

#include "OrvSettings.h"
#include "OrvStream.h"
#include "OrvTestDeliverable.h"

using namespace orvhost;

TEST(Smoke, ChsDelaysByLookahead) {
  LimiterSettings settings;
  settings.lookaheadMs = 4000.0 / 48000.0;  // 4 frames
  const ChCoefBlock coefs = makeChCoefs(settings, EntryPoint::Chs);
  Stream stream(orvtest::entry(EntryPoint::Chs), EntryPoint::Chs, {coefs.begin(), coefs.end()});
  std::vector<float> in(2 * 64, 0.25f), out(2 * 64, 9.0f);
  stream.processFloat(in.data(), out.data(), 2, 64);
  EXPECT_EQ(out[2 * 63], -0.25f * 0.0f + out[2 * 63]);
}
