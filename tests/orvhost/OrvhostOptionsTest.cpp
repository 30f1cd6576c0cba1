// The command line: the usage wherever -h or --help stands, output names in
// any case, and noise-shaping weights just inside the stable region.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "OrvhostHarness.h"
#include "OrvhostSignals.h"

using namespace orvhost_test;

namespace {

TEST(OrvhostOptions, HelpWinsWhereverItStandsAndBeforeAnyError) {
  // Help comes after a file name, after other options, in the place of the value of --entry and
  // after three file names.
  const std::vector<std::vector<std::string>> commandLines = {
      {"-h"},
      {"--help"},
      {"missing.wav", "-h"},
      {"--threshold", "99", "--help"},
      {"--loudness", "3", "-h"},
      {"-t", "-3", "--help"},
      {"--entry", "-h"},
      {"a.wav", "b.wav", "c.wav", "-h"},
  };
  for (const std::vector<std::string>& arguments : commandLines) {
    const Outcome o = runOrvhost(arguments);
    EXPECT_EQ(o.status, 0) << arguments.back() << " after " << arguments.front() << ": " << o.err;
    // A search backwards from position 0 can match only there, so this checks that the output
    // starts with the usage.
    EXPECT_EQ(o.out.rfind("usage: orvhost", 0), 0u) << o.out;
    EXPECT_EQ(o.err, "");
  }
}

TEST(OrvhostOptions, HelpNamesTheStableNoiseShapingWeights) {
  const Outcome o = runOrvhost({"--help"});
  EXPECT_NE(o.out.find("|W2| < 1 and |W1| < 1 + W2"), std::string::npos) << o.out;
}

TEST(OrvhostOptions, OutputNameEndsInWavInAnyCase) {
  writeWav(testPath("case.wav"), kWav16, 1, kRate, std::vector<double>(1000, 0.25));
  for (const char* name : {"LOUD.WAV", "Mixed.Wav"}) {
    // The relative name lands in the test directory because runOrvhost changes to it first;
    // testPath(name) below looks there.
    const Outcome o = runOrvhost({testPath("case.wav"), name});
    ASSERT_EQ(o.status, 0) << name << ": " << o.err;
    // Without --lookahead the output is 48 frames longer than the input, 1 ms at 48000 Hz.
    EXPECT_EQ(readWav(testPath(name)).frames(), 1000 + 48) << name;
  }
}

// Weights just inside |w2| < 1, |w1| < 1 + w2 keep the error feedback
// stable: the shaped noise stays far below a tone at -12 dBFS.
TEST(OrvhostOptions, StableNoiseShapingKeepsTheLevel) {
  const int frames = 4 * kRate;
  std::vector<double> tone;
  for (int n = 0; n < frames; ++n) {
    tone.push_back(0.25 * std::sin(6.283185307179586 * 440.0 * n / kRate));
  }
  const std::string in = testPath("shaping.wav");
  writeWav(in, kWav16, 1, kRate, tone);
  // The strings serve as arguments and as parts of file names. With 1.9 and 0.95 the bound is 1.9
  // < 1.95; with 0 and -0.99 it is 0 < 0.01.
  const std::vector<std::pair<const char*, const char*>> weights = {
      {"0.5", "0"}, {"1.9", "0.95"}, {"-1.9", "0.95"}, {"0", "-0.99"}, {"0.99", "0"}};
  for (const auto& [shape1, shape2] : weights) {
    const std::string out = testPath(std::string("shaped_") + shape1 + "_" + shape2 + ".wav");
    const Outcome o =
        runOrvhost({"--entry", "nqs", "--threshold", "0", "--shape1", shape1, "--shape2", shape2, in, out});
    ASSERT_EQ(o.status, 0) << shape1 << " " << shape2 << ": " << o.err;
    // The threshold of 0 dB lies above the tone, so no limiting is due; the shaped noise may move
    // the peak by 0.01, about 328 steps of 16 bits.
    EXPECT_NEAR(largestMagnitude(readWav(out)), 0.25, 0.01) << shape1 << " " << shape2;
  }
}

}  // namespace
