// Hosts may call with the stack aligned to 4 bytes only: every export must
// give the same results whatever the stack's alignment at the call.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "LimiterHarness.h"
#include "OrvMisalignedCall.h"
#include "OrvSettings.h"

namespace orvtest {
namespace {

struct CallCase {
  const char* name;
  EntryPoint entry;
  int32_t channels;
  int32_t format;
};

// All that one call writes through its pointers, held beside the coefficient words it reads.
// callWithStackAt() points the call's arguments into these members, and the test compares two such
// records member by member.
struct Records {
  std::vector<uint32_t> coefs;
  std::vector<uint32_t> states;
  std::vector<uint32_t> ring;
  std::array<double, 8> errorHistory{};
  Samples output;
  int32_t framesDone = 0;
};

// Gives the coefficient block as plain words whichever the export: Nqs has a block type of its own
// that also takes requantiser settings, while the other entry points share makeChCoefs().
std::vector<uint32_t> coefsFor(EntryPoint entry) {
  orvhost::LimiterSettings settings;
  settings.thresholdDb = -12.0;
  settings.lookaheadMs = 0.5;
  if (entry == EntryPoint::Nqs) {
    const orvhost::NqsCoefBlock c = orvhost::makeNqsCoefs(settings, orvhost::RequantiserSettings{});
    return {c.begin(), c.end()};
  }
  const orvhost::ChCoefBlock c = orvhost::makeChCoefs(settings, entry);
  return {c.begin(), c.end()};
}

// States, ring, history and output start afresh on each call, so two calls with the same case and
// input differ in nothing but the stack's alignment.
Records callWithStackAt(const CallCase& c, int misalignment, Samples& input) {
  constexpr int32_t kFrames = 1000;
  Records r{coefsFor(c.entry), {}, {}, {}, Samples(c.format, 2 * kFrames), 0};
  r.states.assign(static_cast<size_t>(orvhost::stateWords(c.entry)), 0u);
  // The ring's length is itself a coefficient word, so coefs has to be filled before this line.
  r.ring.assign(r.coefs[static_cast<size_t>(orvhost::ringSizeWord(c.entry))], 0u);
  ExternStruct ext{};
  ext.ring = r.ring.data();
  ext.errorHistory = r.errorHistory.data();
  const BufferStruct in = interleavedStereo(input), out = interleavedStereo(r.output);
  callMisaligned(entry(c.entry), misalignment, &in, c.channels, kFrames, &out, &r.framesDone, r.coefs.data(),
                 r.states.data(), &ext);
  return r;
}

class MisalignedStack : public testing::TestWithParam<CallCase> {};

TEST_P(MisalignedStack, GivesTheResultsOfAnAlignedCall) {
  const CallCase& c = GetParam();
  // 2000 samples are 1000 interleaved stereo frames, which must match kFrames above; the mono
  // cases get the same layout.
  Samples input(c.format, 2000);
  TestSignal(3, c.format).fill(input, 1000);
  const Records aligned = callWithStackAt(c, 0, input);
  // framesDone starts at 0, so this catches an export that returns without working; two such calls
  // would otherwise compare equal.
  EXPECT_EQ(aligned.framesDone, 1000);
  // Together with 0 these are all the offsets within 16 bytes that a stack aligned to 4 can have.
  for (int misalignment : {4, 8, 12}) {
    SCOPED_TRACE("stack " + std::to_string(misalignment) + " past a multiple of 16");
    const Records r = callWithStackAt(c, misalignment, input);
    EXPECT_EQ(r.framesDone, aligned.framesDone);
    EXPECT_TRUE(r.output == aligned.output);
    EXPECT_EQ(r.states, aligned.states);
    EXPECT_EQ(r.ring, aligned.ring);
    // Compared as doubles, not as bits: a NaN in the history would fail here even if both calls
    // produced it.
    EXPECT_EQ(r.errorHistory, aligned.errorHistory);
  }
}

INSTANTIATE_TEST_SUITE_P(Exports, MisalignedStack,
                         testing::Values(CallCase{"ChsStereoFloat", EntryPoint::Chs, 2, kFormatFloat32},
                                         CallCase{"ChsMonoInt16", EntryPoint::Chs, 1, kFormatInt16},
                                         CallCase{"ChmLimiterFloat", EntryPoint::Chm, 1, kFormatFloat32},
                                         CallCase{"ChmPassThroughInt16", EntryPoint::Chm, 2, kFormatInt16},
                                         CallCase{"NqsStereoFloat", EntryPoint::Nqs, 2, kFormatFloat32},
                                         CallCase{"NqsMonoInt16", EntryPoint::Nqs, 1, kFormatInt16}),
                         caseName<CallCase>);

}  // namespace
}  // namespace orvtest
