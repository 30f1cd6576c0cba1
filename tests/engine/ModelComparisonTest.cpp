// The deliverable against the reference model, bit for bit, over long
// streams of varied blocks: both entry points, both formats, one and two
// channels (and the pass-through of OrvCHMproc), calls that process
// nothing, and many coefficient sets.
//
// On builds whose doubles run on the x87 unit every double step is
// rounded twice (to the extended format, then to double). There the
// deliverable must match a model that rounds the same way; the places
// where that differs from the once-rounded model are counted and printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>

#include "LimiterHarness.h"
#include "LimiterModel.h"
#include "OrvTestDeliverable.h"

namespace orvtest {
namespace {

// How a stream's state block starts (the ring is always all zero).
enum class Start {
  // setStart() has no branch for this one: the states stay as openStream() left them.
  kZero,
  kWarm,  // the cursor on the ring's last cell, unity release state, live meters
  kOdd,   // NaN release state, gainMeter -0.0, meters NaN, -0.0, negative and infinite
};

// One row of the table below. Each row is run for both entry points and both formats, so its
// coefficients must suit all four.
struct StreamCase {
  const char* name;
  ChCoefs coefs;
  Start start;
  bool varyCoefs;  // threshold, release, output gain, exponent and meter decay change between calls
};

// L, R, F and s in a name repeat the first four arguments. The name also seeds the stream's random
// numbers and becomes part of the test's name: renaming a row changes the calls and samples it is
// tested with, and a name may hold only letters, digits and underscores and must be unique. In
// rows such as L5_R4F4s5 the numbers fit together as 4 * (4 + 4) = 32 = 2^5; rows such as
// L3_R3F0s4, with 3 * 3 = 9 against 2^4 = 16, depart from that on purpose of coverage.
const StreamCase kCases[] = {
    {"L0_R1F0s0_transparent", limiterCoefs(0, 1, 0, 0, 0.0f, 0.5f, -1.0f, 0), Start::kZero, false},
    {"L1_R1F0s0_release1", limiterCoefs(1, 1, 0, 0, 1.0f, 0.25f, -1.0f, 0), Start::kWarm, false},
    {"L2_R16F0s8", limiterCoefs(2, 16, 0, 8, 0.9f, 0.5f, -0.5f, 3), Start::kZero, false},
    {"L3_R3F0s4_inverting", limiterCoefs(3, 3, 0, 4, 0.5f, 0.1f, 1.0f, 0), Start::kWarm, false},
    {"L4_R16F0s8_exp32", limiterCoefs(4, 16, 0, 8, 0.999f, 0.7f, -1.0f, 32), Start::kZero, false},
    {"L5_R4F4s5_exp33", limiterCoefs(5, 4, 4, 5, 0.99f, 0.3f, -1.5f, 33), Start::kWarm, false},
    {"L64_R16F0s8", limiterCoefs(64, 16, 0, 8, 0.9995f, 0.5f, -1.0f, 0, 0.9999f), Start::kZero, false},
    {"L64_R8F8s7_exp31", limiterCoefs(64, 8, 8, 7, 0.0f, 0.05f, -3e-10f, 31), Start::kWarm, false},
    {"L5_R3F1s33_wrapping", limiterCoefs(5, 3, 1, 33, 0.9f, 0.5f, -1.0f, 0), Start::kZero, false},
    {"L3_R5F0s32_wrapping", limiterCoefs(3, 5, 0, 32, 0.5f, 1.0f, -1.0f, 0), Start::kWarm, false},
    {"L2_R2F3s3_threshold0", limiterCoefs(2, 2, 3, 3, 0.8f, 0.0f, -1.0f, 0), Start::kOdd, false},
    {"L4_R1F2s1_negativeThreshold", limiterCoefs(4, 1, 2, 1, 0.7f, -0.25f, -1.0f, 0), Start::kOdd, false},
    {"L1_R16F0s8_neverLimits", limiterCoefs(1, 16, 0, 8, 0.5f, 2.0f, -1.0f, 0), Start::kWarm, false},
    {"L0_R4F4s5_release1", limiterCoefs(0, 4, 4, 5, 1.0f, 0.5f, -1.0f, 0), Start::kOdd, false},
    {"L5_R2F0s2_varied", limiterCoefs(5, 2, 0, 2, 0.9f, 0.5f, -1.0f, 0), Start::kOdd, true},
    {"L3_R1F0s20_attenuating", limiterCoefs(3, 1, 0, 20, 0.9f, 0.5f, -1.0f, 0), Start::kZero, false},
    {"L2_R2F0s63_lastBit", limiterCoefs(2, 2, 0, 63, 0.5f, 0.5f, -1.0f, 0), Start::kWarm, false},
    {"L64_R4F12s6_varied", limiterCoefs(64, 4, 12, 6, 0.99f, 0.3f, -1.0f, 0), Start::kZero, true},
    // Window pass counts 4, 5, 8 and 9 at the ends of their ranges, and 48:
    // six passes with a delay shorter than a 64-frame chunk of the fast paths.
    {"L16_R8F0s6", limiterCoefs(16, 8, 0, 6, 0.995f, 0.3f, -1.0f, 0), Start::kWarm, false},
    {"L17_R16F0s8", limiterCoefs(17, 16, 0, 8, 0.999f, 0.5f, -1.0f, 0), Start::kWarm, false},
    {"L32_R16F0s8", limiterCoefs(32, 16, 0, 8, 0.999f, 0.4f, -1.0f, 0), Start::kZero, false},
    {"L48_R8F8s7", limiterCoefs(48, 8, 8, 7, 0.999f, 0.4f, -1.0f, 0), Start::kZero, false},
    {"L100_R16F0s8", limiterCoefs(100, 16, 0, 8, 0.999f, 0.4f, -1.0f, 0), Start::kWarm, false},
    {"L129_R16F0s8", limiterCoefs(129, 16, 0, 8, 0.9995f, 0.3f, -1.0f, 0), Start::kZero, false},
    {"L200_R8F8s7", limiterCoefs(200, 8, 8, 7, 0.9999f, 0.5f, -1.0f, 0), Start::kWarm, false},
    {"L256_R4F12s6_varied", limiterCoefs(256, 4, 12, 6, 0.999f, 0.4f, -1.0f, 0), Start::kOdd, true},
    {"L512_R16F0s8", limiterCoefs(512, 16, 0, 8, 0.9999f, 0.5f, -1.0f, 0), Start::kZero, false},
    {"L1000_R8F8s7", limiterCoefs(1000, 8, 8, 7, 0.9999f, 0.5f, -1.0f, 0), Start::kZero, false},
};

// The least number of frames a stream processes; the last call may run past it. planCall() gives
// about 468 frames a call on average (0.75 * 350.5 + 0.1 * 1 + 0.05 * 4096), so a stream takes
// some 51 calls.
constexpr int32_t kStreamFrames = 24000;

// Double-rounding differences seen on the x87 builds, printed at the end.
struct Totals {
  // Rises only on x87 builds, as tallyDoubleRounding() is called nowhere else; while it is 0
  // nothing is printed.
  long calls = 0;
  long callsDifferingFromOnceRounded = 0;
  long samplesDiffering = 0;
  // Sized for the OrvCHSproc block but indexed by the state words of both entry points, so neither
  // block may have more words than this.
  std::array<long, kChsStateWords> byStateWord{};  // how often each state word differed
  double largestReleaseDifference = 0.0;           // relative
  long largestMeterDifference = 0;                 // in float steps
  // Taken from the model that the deliverable is held to, at the end of each stream that passed.
  std::array<long, static_cast<int>(DoubleStepKind::kCount)> steps{};
  std::array<long, static_cast<int>(DoubleStepKind::kCount)> roundings{};
  std::string firstPlace;
};
// Shared by all streams run in this process, and never reset: a filtered run prints the sums of
// just the streams it ran.
Totals gTotals;

// The sums are complete only after the last stream, so they are printed from a global environment,
// whose TearDown runs once when all tests are over.
class PrintTotals : public testing::Environment {
 public:
  void TearDown() override {
    if (!deliverable().doublesOnX87() || gTotals.calls == 0) {
      return;
    }
    std::printf("[x87 doubles] %ld calls; %ld differ from once-rounded doubles (%ld samples)\n", gTotals.calls,
                gTotals.callsDifferingFromOnceRounded, gTotals.samplesDiffering);
    for (size_t w = 0; w < gTotals.byStateWord.size(); ++w) {
      if (gTotals.byStateWord[w] != 0) {
        std::printf("[x87 doubles] state word %zu differed after %ld calls\n", w, gTotals.byStateWord[w]);
      }
    }
    std::printf("[x87 doubles] largest difference: release state %.3g relative, meters %ld float steps\n",
                gTotals.largestReleaseDifference, gTotals.largestMeterDifference);
    for (int k = 0; k < static_cast<int>(DoubleStepKind::kCount); ++k) {
      std::printf("[x87 doubles] %s steps: %ld, rounded differently: %ld\n",
                  doubleStepName(static_cast<DoubleStepKind>(k)), gTotals.steps[static_cast<size_t>(k)],
                  gTotals.roundings[static_cast<size_t>(k)]);
    }
    if (!gTotals.firstPlace.empty()) {
      std::printf("[x87 doubles] first: %s\n", gTotals.firstPlace.c_str());
    }
  }
};
// Registered during static initialisation, before the tests are started. The framework takes
// ownership of the object, so nothing here deletes it.
[[maybe_unused]] testing::Environment* const gPrintTotals = testing::AddGlobalTestEnvironment(new PrintTotals);

// Index of the first sample whose bits differ, or -1. Comparing bits tells -0.0 from 0.0 and one
// NaN from another, and lets equal NaNs match, which comparing floats would not. Both buffers must
// have the same size. The index counts interleaved samples: 7 is frame 3, channel 1.
int firstDifference(const Samples& a, const Samples& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (a.bits(i) != b.bits(i)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int firstDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Takes a's size for both, so the blocks must be equally long. A double that differs in both
// halves counts as two words.
int countDifferences(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  int n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    n += a[i] != b[i] ? 1 : 0;
  }
  return n;
}

int countDifferences(const Samples& a, const Samples& b) {
  int n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    n += a.bits(i) != b.bits(i) ? 1 : 0;
  }
  return n;
}

// The call pattern of a stream: mostly the stream's own path and format,
// sometimes the other path, an unknown format or no frames at all.
struct CallPlan {
  int32_t channels;
  int32_t frames;
  int32_t format;
};

// Draws one call from the stream's generator. Raw mt19937 values and % are used because they give
// the same plans with every standard library, which the standard distributions do not promise. The
// order of the draws is part of the plan: an added or moved draw changes all later calls of the
// stream.
CallPlan planCall(std::mt19937& random, EntryPoint entry, int32_t format) {
  const auto pick = [&random](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  CallPlan plan{};
  const uint32_t c = pick(20);
  if (entry == EntryPoint::Chs) {
    static const int32_t kOther[] = {1, 1, 1, 1, 0, -1, 3};
    // 13 of 20 calls are stereo and 4 are mono; 0, -1 and 3 channels come once in 20 each. c - 13
    // runs from 0 to 6, the table's seven entries.
    plan.channels = c < 13 ? 2 : kOther[c - 13];
  } else {
    static const int32_t kOther[] = {2, 2, 0, -1};
    // 16 of 20 calls take the single-channel limiter; the other four, c - 16 from 0 to 3, take the
    // pass-through.
    plan.channels = c < 16 ? 1 : kOther[c - 16];
  }
  const uint32_t f = pick(40);
  // Of 40 draws, 30 give 1 to 700 frames, 4 a single frame, 2 give 4096 (more than the longest
  // lookahead in kCases), 2 give none and 2 a negative count. The second draw is made only for the
  // first group.
  plan.frames = f < 30 ? 1 + static_cast<int32_t>(pick(700)) : f < 34 ? 1 : f < 36 ? 4096 : f < 38 ? 0 : -3;
  const uint32_t k = pick(30);
  // Formats 2 and 0 come once in 30 calls each; the stream's own signal does not advance on them.
  plan.format = k == 0 ? 2 : k == 1 ? 0 : format;
  return plan;
}

// Rewrites five words in place. The ring size, lookahead and window words stay as they are,
// because the ring and the running sums carry history from earlier calls that was made with them.
void varyCoefs(std::mt19937& random, std::vector<uint32_t>& words) {
  static const float kThresholds[] = {0.5f, 0.1f, 0.0f, 1.0f, 0.3f};
  static const float kReleases[] = {0.0f, 1.0f, 0.5f, 0.999f};
  static const float kOutputGains[] = {-1.0f, -0.25f, 1.0f, -2.0f};
  // 31, 32 and 33 lie around the width of the 32-bit power of two that scales the output gain: 32
  // acts as 0 and 33 as 1.
  static const int32_t kExponents[] = {0, 1, 3, 31, 32, 33};
  static const float kDecays[] = {0.999f, 0.5f, 1.0f, 0.0f};
  words[kChCoefThreshold] = bitsOf(kThresholds[random() % 5]);
  words[kChCoefRelease] = bitsOf(kReleases[random() % 4]);
  words[kChCoefOutputGain] = bitsOf(kOutputGains[random() % 4]);
  words[kChCoefGainExponent] = static_cast<uint32_t>(kExponents[random() % 6]);
  words[kChCoefMeterDecay] = bitsOf(kDecays[random() % 4]);
}

// Has to run before the models are constructed, since they take their starting states from the
// stream. The kChs word names serve both entry points, so the words up to the first meter must
// have the same index in both blocks.
void setStart(Start start, std::vector<uint32_t>& states, const std::vector<uint32_t>& coefs, EntryPoint entry) {
  if (start == Start::kWarm) {
    // The highest valid cursor, so the stream meets the ring's wrap right at its start.
    states[kChsStateRingPos] = coefs[kChCoefRingSize] - 1;
    setStateDouble(states, kChsStateReleaseState, -1.0);
    setStateFloat(states, kChsStateGainMeter, -1.0f);
    // The meters fill the rest of the block, whose length depends on the entry point, in steps of
    // two words.
    for (int w = kChsStateLevelIn0; w < orvhost::stateWords(entry); w += 2) {
      setStateFloat(states, w, 0.5f);
      setStateFloat(states, w + 1, 0.75f);
    }
  } else if (start == Start::kOdd) {
    states[kChsStateRingPos] = 1;
    // The low half of the double comes first: together the two words are 0x7FF8000000000001.
    states[kChsStateReleaseState] = 0x00000001u;  // a NaN with a payload
    states[kChsStateReleaseState + 1] = 0x7FF80000u;
    states[kChsStateGainMeter] = 0x80000000u;  // -0.0
    // Eight patterns, so a block may have at most eight words from the first meter on.
    static const uint32_t kMeterWords[] = {0x7FC00000u, 0x80000000u, 0xBF800000u, 0x7F800000u,
                                           0xFFC00000u, 0x3F000000u, 0x80000000u, 0x7FC00001u};
    for (int w = kChsStateLevelIn0; w < orvhost::stateWords(entry); ++w) {
      states[static_cast<size_t>(w)] = kMeterWords[w - kChsStateLevelIn0];
    }
  }
}

std::string describe(const CallPlan& plan, int call) {
  std::ostringstream s;
  s << "call " << call << " (channels " << plan.channels << ", frames " << plan.frames << ", format " << plan.format
    << ")";
  return s.str();
}

// Where the deliverable (matching the x87 model) differs from the
// once-rounded model after a call.
void tallyDoubleRounding(const std::string& where, const std::vector<uint32_t>& got, const std::vector<uint32_t>& once,
                         const Samples& output, const Samples& onceOutput) {
  ++gTotals.calls;
  const int words = countDifferences(got, once);
  const int samples = countDifferences(output, onceOutput);
  // Adding the counts is enough, as neither can be negative.
  if (words + samples == 0) {
    return;
  }
  // Tested before the counter below is raised, so only the first differing call of the run is
  // recorded. If the state words agree, w is -1 and the difference lies in the samples.
  if (gTotals.callsDifferingFromOnceRounded == 0) {
    const int w = firstDifference(got, once);
    gTotals.firstPlace = where + (w >= 0 ? ", state word " + std::to_string(w) : ", samples");
  }
  ++gTotals.callsDifferingFromOnceRounded;
  gTotals.samplesDiffering += samples;
  for (size_t w = 0; w < got.size(); ++w) {
    if (got[w] == once[w]) {
      continue;
    }
    ++gTotals.byStateWord[w];
    if (w >= kChsStateLevelIn0) {
      // Neighbouring floats of one sign have consecutive bit patterns, so the difference of the
      // patterns counts the float steps between them: 0x3F800000 (1.0) and 0x3F800001 are one step
      // apart.
      const long steps =
          std::labs(static_cast<long>(static_cast<int32_t>(got[w])) - static_cast<long>(static_cast<int32_t>(once[w])));
      gTotals.largestMeterDifference = std::max(gTotals.largestMeterDifference, steps);
    }
  }
  const double release = stateDouble(got, kChsStateReleaseState);
  const double onceRelease = stateDouble(once, kChsStateReleaseState);
  // The zero test guards the division. A NaN gets past both tests but does no harm to the total:
  // std::max(total, NaN) compares false and returns its first argument.
  if (release != onceRelease && onceRelease != 0.0) {
    gTotals.largestReleaseDifference =
        std::max(gTotals.largestReleaseDifference, std::fabs((release - onceRelease) / onceRelease));
  }
}

using ModelParam = std::tuple<StreamCase, EntryPoint, int32_t>;

class AgainstModel : public testing::TestWithParam<ModelParam> {};

// Sends the same random calls to the deliverable and to the model, each carrying its own states
// from call to call, and compares samples and states after each call. A mismatch ends the stream
// at once, because all later calls build on the states that went wrong.
TEST_P(AgainstModel, LongStreamIsBitExact) {
  const auto& [streamCase, entry, format] = GetParam();
  const bool x87 = deliverable().doublesOnX87();
  // Depends on nothing but the parameters, so a stream repeats exactly when run alone or in
  // another order.
  uint32_t seed = 2166136261u;  // FNV-1a of the case name, format and entry point
  for (const char* c = streamCase.name; *c != 0; ++c) {
    seed = (seed ^ static_cast<unsigned char>(*c)) * 16777619u;
  }
  seed ^= static_cast<uint32_t>(format) ^ (entry == EntryPoint::Chs ? 0u : 0x1000u);

  orvhost::Stream stream = openStream(entry, streamCase.coefs);
  setStart(streamCase.start, stream.states(), stream.coefs(), entry);
  LimiterModel model(entry, x87 ? DoubleSteps::kExtended : DoubleSteps::kOnce, stream.states());
  // Built on all builds but run only where doubles are on the x87 unit.
  LimiterModel onceRounded(entry, DoubleSteps::kOnce, stream.states());

  std::mt19937 random(seed);
  TestSignal signal(seed, format);
  int32_t framesLeft = kStreamFrames;
  for (int call = 0; framesLeft > 0; ++call) {
    const CallPlan plan = planCall(random, entry, format);
    // The generator is drawn from here only in the varied rows, where about one call in eight gets
    // new coefficients.
    if (streamCase.varyCoefs && random() % 8 == 0) {
      varyCoefs(random, stream.coefs());
    }
    // Calls without frames still get room for one frame, so a write they should not make shows up
    // in the comparison.
    const size_t bufferFrames = static_cast<size_t>(plan.frames > 0 ? plan.frames : 1);
    Samples input(plan.format, 2 * bufferFrames);
    // Otherwise the input keeps its initial contents and the signal stays where it is, ready for
    // the next call that uses it.
    if (plan.format == format && plan.frames > 0) {
      signal.fill(input, plan.frames);
    }
    Samples output(plan.format, 2 * bufferFrames);
    // The expected buffers start as copies of the output. Samples that a call leaves alone, such
    // as channel 1 of a mono call, then compare equal, and a stray write does not.
    Samples expected = output;
    Samples onceExpected = output;
    const BufferStruct in = interleavedStereo(input);
    const BufferStruct out = interleavedStereo(output);
    const BufferStruct exp = interleavedStereo(expected);
    const BufferStruct expOnce = interleavedStereo(onceExpected);

    // Copied after varyCoefs(), so any change found below was made by the call itself.
    const std::vector<uint32_t> coefsBefore = stream.coefs();
    const int32_t framesDone = stream.process(in, plan.channels, plan.frames, out);
    ASSERT_EQ(stream.coefs(), coefsBefore) << describe(plan, call) << ": the coefficient block was written";
    int32_t modelDone = 0;
    model.process(in, plan.channels, plan.frames, exp, &modelDone, stream.coefs());

    // Holds for 0 and -3 frames too: the count is reported back as it was given.
    ASSERT_EQ(framesDone, plan.frames) << describe(plan, call);
    const int sample = firstDifference(output, expected);
    // The message is evaluated only on failure, so the index -1 of a match is never used to read a
    // sample.
    ASSERT_EQ(sample, -1) << describe(plan, call) << ": frame " << sample / 2 << " channel " << sample % 2 << " is 0x"
                          << std::hex << output.bits(static_cast<size_t>(sample)) << ", model 0x"
                          << expected.bits(static_cast<size_t>(sample));
    const int word = firstDifference(stream.states(), model.states());
    ASSERT_EQ(word, -1) << describe(plan, call) << ": state word " << word << " is 0x" << std::hex
                        << stream.states()[static_cast<size_t>(word)] << ", model 0x"
                        << model.states()[static_cast<size_t>(word)];

    if (x87) {
      // This model is never brought back in line with the deliverable, so one rounding difference
      // may be counted after several calls for as long as it stays in the states.
      onceRounded.process(in, plan.channels, plan.frames, expOnce, &modelDone, stream.coefs());
      tallyDoubleRounding(std::string(streamCase.name) + ", " + describe(plan, call), stream.states(),
                          onceRounded.states(), output, onceExpected);
    }
    // Calls with no or a negative number of frames must not lengthen the stream.
    framesLeft -= plan.frames > 0 ? plan.frames : 0;
  }
  for (int k = 0; k < static_cast<int>(DoubleStepKind::kCount); ++k) {
    gTotals.steps[static_cast<size_t>(k)] += model.doubleSteps(static_cast<DoubleStepKind>(k));
    gTotals.roundings[static_cast<size_t>(k)] += model.doubleRoundings(static_cast<DoubleStepKind>(k));
  }
}

// The framework accepts only letters, digits and underscores here, and the prefixes keep a row's
// four tests apart.
std::string paramName(const testing::TestParamInfo<ModelParam>& info) {
  const auto& [streamCase, entry, format] = info.param;
  return std::string(entry == EntryPoint::Chs ? "Chs_" : "Chm_") + (format == kFormatInt16 ? "Int16_" : "Float_") +
         streamCase.name;
}

// 28 rows, two entry points and two formats make 112 streams.
INSTANTIATE_TEST_SUITE_P(Streams, AgainstModel,
                         testing::Combine(testing::ValuesIn(kCases), testing::Values(EntryPoint::Chs, EntryPoint::Chm),
                                          testing::Values(int32_t{kFormatInt16}, int32_t{kFormatFloat32})),
                         paramName);

}  // namespace
}  // namespace orvtest
