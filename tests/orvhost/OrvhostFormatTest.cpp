// A file limited in the other sample format keeps its level: float full
// scale is 32768 steps, and floats become 16-bit samples by the library's
// own output rule (add 0.5, truncate toward zero, clamp to -32768..32767),
// beyond full scale too. The report's input peaks are those of the file.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "OrvhostHarness.h"
#include "OrvhostSignals.h"

using namespace orvhost_test;

namespace {

constexpr int kDelay = 60;  // frames of look-ahead: the output is this much late

int16_t libraryInt16(double steps) {
  const double biased = steps + 0.5;
  if (biased >= 32767.0) {
    return 32767;
  }
  if (biased <= -32768.0) {
    return -32768;
  }
  return static_cast<int16_t>(static_cast<int32_t>(biased));
}

std::string lookahead() { return std::to_string(kDelay * 1000.0 / kRate); }

std::string reportLine(const std::string& out, const std::string& start) {
  const size_t at = out.find(start);
  return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

// Full scale and beyond, both signs, half steps and fractions of a step.
const std::vector<double> kFloatSamples = {0.25,  -0.25,           0.3,       -0.3, 0.5 / 32768, -0.5 / 32768, 1e-6,
                                           -1e-6, 32767.0 / 32768, 0.99999,   -1.0, 1.0,         1.5,          -1.5,
                                           -3.0,  0.7071,          -0.123456, 0.0};

TEST(OrvhostFormat, FloatFileAsInt16IsScaledAndClippedByTheLibraryRule) {
  const std::string in = testPath("float_in.wav"), out = testPath("float_in.int16.wav");
  writeWav(in, kWavFloat, 1, kRate, kFloatSamples);
  const Outcome o = runOrvhost({"--format", "int16", "--threshold", "0", "--lookahead", lookahead(), in, out});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  const Wav w = readWav(out);
  ASSERT_EQ(w.format, kWav16);
  ASSERT_EQ(w.frames(), static_cast<int64_t>(kFloatSamples.size()) + kDelay);
  for (size_t k = 0; k < kFloatSamples.size(); ++k) {
    const float x = static_cast<float>(kFloatSamples[k]);
    // Converted on the way in, then written at unity gain by the same rule.
    const int16_t converted = libraryInt16(static_cast<double>(x) * 32768.0);
    EXPECT_EQ(w.s[k + kDelay], libraryInt16(converted)) << "sample " << x;
  }
  // -3.0 is 9.54 dB above full scale.
  EXPECT_EQ(reportLine(o.out, "peaks (dBFS):"), "peaks (dBFS):  input 9.54, output -0.00") << o.out;
}

TEST(OrvhostFormat, Int16FileAsFloatIsScaledExactly) {
  const std::vector<int16_t> steps = {-32768, -32767, -12345, -1, 0, 1, 2, 12345, 32766, 32767};
  const std::string in = testPath("int16_in.wav"), out = testPath("int16_in.float.wav");
  writeWav16(in, 1, kRate, steps);
  const Outcome o = runOrvhost({"--format", "float", "--threshold", "0", "--lookahead", lookahead(), in, out});
  ASSERT_EQ(o.status, 0) << o.err;
  const Wav w = readWav(out);
  ASSERT_EQ(w.format, kWavFloat);
  ASSERT_EQ(w.frames(), static_cast<int64_t>(steps.size()) + kDelay);
  for (size_t k = 0; k < steps.size(); ++k) {
    EXPECT_EQ(w.f[k + kDelay], static_cast<float>(steps[k]) / 32768.0f) << "step " << steps[k];
  }
  EXPECT_EQ(reportLine(o.out, "peaks (dBFS):"), "peaks (dBFS):  input 0.00, output 0.00") << o.out;
}

// Loud float audio limited as 16-bit keeps its level at the threshold, on
// every entry point.
TEST(OrvhostFormat, LoudFloatFileLimitedAsInt16ReachesTheThreshold) {
  const std::string in = testPath("loud_float.wav");
  std::vector<double> x = loudSignal(1, 12000);
  for (double& v : x) {
    v *= 4.0;  // up to +12 dBFS
  }
  writeWav(in, kWavFloat, 1, kRate, x);
  const double threshold = std::pow(10.0, -6.0 / 20.0);
  for (const char* entry : {"chs", "chm", "nqs"}) {
    const std::string out = testPath(std::string("loud_float_") + entry + ".wav");
    const Outcome o = runOrvhost({"--entry", entry, "--format", "int16", "--threshold", "-6", in, out});
    ASSERT_EQ(o.status, 0) << entry << ": " << o.err;
    const double peak = largestMagnitude(readWav(out));
    EXPECT_GT(peak, threshold * 0.99) << entry;
    EXPECT_LT(peak, threshold * 1.01) << entry;
    EXPECT_NE(reportLine(o.out, "peaks (dBFS):").find("input 11.9"), std::string::npos) << entry << ": " << o.out;
  }
}

}  // namespace
