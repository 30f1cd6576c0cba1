// orvhost end to end: limiting bounds, the look-ahead delay, the
// pass-through, and a clear one-line failure for every bad input.
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "OrvhostHarness.h"
#include "OrvhostSignals.h"

using namespace orvhost_test;

namespace {

struct RoundTrip {
  const char* name;
  const char* entry;
  int format;
  int channels;
  const char* lookaheadMs;
};

class OrvhostRoundTrip : public testing::TestWithParam<RoundTrip> {};

// With a look-ahead of at least 2R + F - 2 = 30 frames that is not a power
// of two (so the window reaches one frame past the delayed sample), every
// smoother tap sees each peak in time: the output stays at the threshold
// within one float rounding (16-bit: plus the half step of the rounding).
TEST_P(OrvhostRoundTrip, OutputStaysAtOrBelowTheThreshold) {
  const RoundTrip& r = GetParam();
  const int frames = 24000;
  const std::string in = testPath(std::string(r.name) + ".wav"), out = testPath(std::string(r.name) + ".out.wav");
  writeWav(in, r.format, r.channels, kRate, loudSignal(r.channels, frames));
  const Outcome o =
      runOrvhost({"--entry", r.entry, "--threshold", "-6", "--lookahead", r.lookaheadMs, "--block", "333", in, out});
  ASSERT_EQ(o.status, 0) << o.err;
  const Wav w = readWav(out);
  EXPECT_EQ(w.channels, r.channels);
  EXPECT_EQ(w.format, r.format);
  const int delay = static_cast<int>(std::lround(std::stod(r.lookaheadMs) * kRate / 1000.0));
  EXPECT_EQ(w.frames(), frames + delay);
  const double threshold = std::pow(10.0, -6.0 / 20.0);
  const double bound = (r.format == kWav16 ? (threshold * 32768.0 + 0.5) / 32768.0 : threshold) * (1.0 + 0x1p-22);
  const double peak = largestMagnitude(w);
  EXPECT_LE(peak, bound);
  EXPECT_GT(peak, threshold * 0.99) << "the loud parts come through near the threshold";
}

INSTANTIATE_TEST_SUITE_P(Orvhost, OrvhostRoundTrip,
                         testing::Values(RoundTrip{"chs_float_stereo", "chs", kWavFloat, 2, "1"},
                                         RoundTrip{"chs_int16_stereo", "chs", kWav16, 2, "1"},
                                         RoundTrip{"chs_float_mono", "chs", kWavFloat, 1, "1"},
                                         RoundTrip{"chs_int16_mono", "chs", kWav16, 1, "0.8125"},
                                         RoundTrip{"chm_float_mono", "chm", kWavFloat, 1, "1"},
                                         RoundTrip{"chm_int16_mono", "chm", kWav16, 1, "2.5"}),
                         [](const testing::TestParamInfo<RoundTrip>& param) { return std::string(param.param.name); });

// With a power-of-two look-ahead the window ends at the delayed sample
// itself, so the newest smoother tap (weight 1/256) meets a peak one frame
// late and holds only its released gain: the overshoot is about
// (1 - release) / 256 of the reduction, 2e-6 at 50 ms.
TEST(Orvhost, PowerOfTwoLookaheadOvershootsByTheReleaseOfOneTap) {
  const std::string in = testPath("pow2.wav"), out = testPath("pow2.out.wav");
  writeWav(in, kWavFloat, 2, kRate, loudSignal(2, 24000));
  const Outcome o = runOrvhost(
      {"--threshold", "-6", "--lookahead", std::to_string(64.0 * 1000.0 / kRate), "--release", "50", in, out});
  ASSERT_EQ(o.status, 0) << o.err;
  const double threshold = std::pow(10.0, -6.0 / 20.0);
  const double peak = largestMagnitude(readWav(out));
  EXPECT_LE(peak, threshold * (1.0 + 1e-5));
  EXPECT_GT(peak, threshold * 0.99);
}

struct DelayCase {
  const char* name;
  const char* entry;
  int format;
  int channels;
  const char* gainDb;
};

class OrvhostDelay : public testing::TestWithParam<DelayCase> {};

// Below the threshold the gain is exactly unity from the first frame on:
// the output is the input times the output gain, `lookahead` frames late,
// followed by the input's last `lookahead` frames.
TEST_P(OrvhostDelay, OutputIsTheGainedInputShiftedByTheLookahead) {
  const DelayCase& d = GetParam();
  const int frames = 5000, delay = 64;
  std::vector<double> x = loudSignal(d.channels, frames);
  for (double& v : x) {
    v *= 0.5;
  }
  const std::string in = testPath(std::string(d.name) + ".wav"), out = testPath(std::string(d.name) + ".out.wav");
  writeWav(in, d.format, d.channels, kRate, x);
  const Outcome o = runOrvhost({"--entry", d.entry, "--threshold", "0", "--gain", d.gainDb, "--lookahead",
                                std::to_string(delay * 1000.0 / kRate), "--block", "100", in, out});
  ASSERT_EQ(o.status, 0) << o.err;
  const Wav source = readWav(in), w = readWav(out);
  ASSERT_EQ(w.frames(), frames + delay);
  const float gain = static_cast<float>(std::pow(10.0, std::stod(d.gainDb) / 20.0));
  int mismatches = 0;
  for (int64_t n = 0; n < w.frames(); ++n) {
    for (int c = 0; c < d.channels; ++c) {
      const int64_t from = (n - delay) * d.channels + c;
      const size_t at = static_cast<size_t>(n * d.channels + c);
      if (d.format == kWavFloat) {
        const float expected = n < delay ? 0.0f : gain * source.f[static_cast<size_t>(from)];
        mismatches += w.f[at] != expected;
      } else {
        const float product = n < delay ? 0.0f : gain * static_cast<float>(source.s[static_cast<size_t>(from)]);
        const auto expected = static_cast<int16_t>(static_cast<int32_t>(static_cast<double>(product) + 0.5));
        mismatches += w.s[at] != expected;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Orvhost, OrvhostDelay,
                         testing::Values(DelayCase{"chs_float_stereo", "chs", kWavFloat, 2, "-3.5"},
                                         DelayCase{"chs_int16_stereo", "chs", kWav16, 2, "4"},
                                         DelayCase{"chs_float_mono", "chs", kWavFloat, 1, "0"},
                                         DelayCase{"chm_int16_mono", "chm", kWav16, 1, "-3.5"}),
                         [](const testing::TestParamInfo<DelayCase>& param) { return std::string(param.param.name); });

TEST(Orvhost, ChmPassesTwoChannelsThroughUnchangedAndSaysSo) {
  const std::string in = testPath("chm_stereo.wav"), out = testPath("chm_stereo.out.wav");
  writeWav(in, kWavFloat, 2, kRate, loudSignal(2, 3000));
  const Outcome o = runOrvhost({"--entry", "chm", in, out});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("two channels pass through unchanged"), std::string::npos) << o.err;
  EXPECT_EQ(readWav(out).f, readWav(in).f);
}

TEST(Orvhost, BuiltInSignalIsLimitedAndTheReportSaysWhere) {
  const Outcome o = runOrvhost({"--threshold", "-6", "--format", "int16"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("wrote " + testPath("orvhost-test-signal.limited.wav")), std::string::npos) << o.out;
  const size_t at = o.out.find("gain reduction: ");
  ASSERT_NE(at, std::string::npos) << o.out;
  EXPECT_GT(std::atof(o.out.c_str() + at + 16), 1.0) << o.out;
  const Wav w = readWav(testPath("orvhost-test-signal.limited.wav"));
  EXPECT_EQ(w.channels, 2);
  EXPECT_LE(largestMagnitude(w), (std::pow(10.0, -6.0 / 20.0) * 32768.0 + 0.5) / 32768.0);
}

TEST(Orvhost, NqsRunsWithEachDither) {
  const std::string in = testPath("nqs.wav");
  writeWav(in, kWav16, 2, kRate, loudSignal(2, 2000));
  for (const char* dither : {"random", "pattern", "none"}) {
    const std::string out = testPath(std::string("nqs_") + dither + ".wav");
    const Outcome o = runOrvhost({"--entry", "nqs", "--dither", dither, "--shape1", "0.5", in, out});
    ASSERT_EQ(o.status, 0) << dither << ": " << o.err;
    EXPECT_EQ(readWav(out).frames(), 2000 + 48) << dither;
  }
}

// A progress line only for a long file (more than half a minute).
TEST(Orvhost, ProgressLineOnlyForLongFiles) {
  const std::string longIn = testPath("long.wav"), shortIn = testPath("short.wav");
  writeWav(longIn, kWav16, 1, 8000, std::vector<double>(31 * 8000, 0.25));
  writeWav(shortIn, kWav16, 1, 8000, std::vector<double>(29 * 8000, 0.25));
  const Outcome longRun = runOrvhost({"--block", "4096", longIn, testPath("long.out.wav")});
  ASSERT_EQ(longRun.status, 0) << longRun.err;
  EXPECT_NE(longRun.err.find("100% of 248000 frames"), std::string::npos) << longRun.err;
  // 32 frames of look-ahead at 8 kHz: enough for the ceiling, so no note either.
  const Outcome shortRun = runOrvhost({"--lookahead", "4", shortIn, testPath("short.out.wav")});
  ASSERT_EQ(shortRun.status, 0) << shortRun.err;
  EXPECT_EQ(shortRun.err, "");
}

struct BadInput {
  const char* name;
  std::vector<std::string> arguments;
  const char* message;  // the one line on stderr; * stands for any text
};

class OrvhostBadInput : public testing::TestWithParam<BadInput> {
 protected:
  static void SetUpTestSuite() {
    writeWav(testPath("good.wav"), kWav16, 2, kRate, loudSignal(2, 500));
    writeWav(testPath("pcm24.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, kRate, loudSignal(2, 500));
    writeWav(testPath("aiff.aiff"), SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, kRate, loudSignal(2, 500));
    writeWav(testPath("three.wav"), kWav16, 3, kRate, loudSignal(3, 500));
    writeWav(testPath("slow.wav"), kWav16, 1, 500, loudSignal(1, 500));
    std::ofstream(testPath("text.wav")) << "not audio at all\n";
    std::ofstream(testPath("text.so")) << "not a library\n";
  }
};

// Each failure: exit status 1, exactly one line on stderr, nothing on
// stdout and no output file.
TEST_P(OrvhostBadInput, FailsWithOneClearLine) {
  const BadInput& b = GetParam();
  std::vector<std::string> arguments;
  for (const std::string& a : b.arguments) {
    const bool file = a[0] != '/' && (a.ends_with(".wav") || a.ends_with(".aiff") || a.ends_with(".so"));
    arguments.push_back(file ? testPath(a) : a);
  }
  std::filesystem::remove(testPath("out.wav"));
  std::filesystem::remove(testPath("out.flac"));
  const Outcome o = runOrvhost(arguments);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  const std::string pattern = std::string("orvhost: ") + b.message + "\n";
  EXPECT_EQ(fnmatch(pattern.c_str(), o.err.c_str(), 0), 0) << o.err;
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1);
  EXPECT_FALSE(std::filesystem::exists(testPath("out.wav")));
  EXPECT_FALSE(std::filesystem::exists(testPath("out.flac")));
}

INSTANTIATE_TEST_SUITE_P(
    Orvhost, OrvhostBadInput,
    testing::Values(
        BadInput{"missing_file", {"missing.wav", "out.wav"}, "cannot read '*missing.wav': *No such file*"},
        BadInput{"not_audio", {"text.wav", "out.wav"}, "cannot read '*text.wav': *"},
        BadInput{"pcm24",
                 {"pcm24.wav", "out.wav"},
                 "unsupported sample format in '*pcm24.wav' (*24*); orvhost reads WAV files of 16-bit PCM "
                 "or 32-bit float samples"},
        BadInput{"aiff", {"aiff.aiff", "out.wav"}, "unsupported file '*aiff.aiff': not a WAV file; *16-bit PCM*"},
        BadInput{
            "three_channels", {"three.wav", "out.wav"}, "'*three.wav' has 3 channels; orvhost limits 1 or 2 channels"},
        BadInput{"sample_rate", {"slow.wav", "out.wav"}, "sample rate must lie between 1000 and 768000 Hz"},
        BadInput{"threshold", {"--threshold", "3", "good.wav", "out.wav"}, "threshold must lie between -60 and 0 dBFS"},
        BadInput{"release", {"--release=-1", "good.wav", "out.wav"}, "release must lie between 0 and 10000 ms"},
        BadInput{
            "lookahead", {"--lookahead", "2000", "good.wav", "out.wav"}, "look-ahead must lie between 0 and 1000 ms"},
        BadInput{"gain", {"--gain", "30", "good.wav", "out.wav"}, "output gain must lie between -60 and +24 dB"},
        BadInput{"not_a_number",
                 {"--threshold", "loud", "good.wav", "out.wav"},
                 "bad value 'loud' for --threshold (see --help)"},
        BadInput{"block", {"--block", "0", "good.wav", "out.wav"}, "bad value '0' for --block (1 to 1048576 frames) *"},
        BadInput{"entry", {"--entry", "xyz", "good.wav", "out.wav"}, "bad value 'xyz' for --entry (chs, chm or nqs) *"},
        BadInput{
            "unknown_option", {"--loudness", "3", "good.wav", "out.wav"}, "unknown option --loudness (see --help)"},
        BadInput{"missing_value", {"good.wav", "out.wav", "--gain"}, "--gain needs a value (see --help)"},
        BadInput{"dither_amplitude",
                 {"--entry", "nqs", "--dither-amplitude", "70000", "good.wav", "out.wav"},
                 "dither amplitude must lie between 0 and 65536 *"},
        BadInput{"shape",
                 {"--entry", "nqs", "--shape2", "2.5", "good.wav", "out.wav"},
                 "noise-shaping weights must lie between -2 and 2"},
        BadInput{"shape1_unstable",
                 {"--entry", "nqs", "--shape1", "1.5", "good.wav", "out.wav"},
                 "noise-shaping weights must keep the error feedback stable: |shape2| < 1 and |shape1| < 1 + shape2"},
        BadInput{"shape1_at_two", {"--entry", "nqs", "--shape1", "2", "good.wav", "out.wav"}, "*must keep*stable*"},
        BadInput{"shape2_at_minus_two", {"--entry", "nqs", "--shape2", "-2", "good.wav", "out.wav"}, "*stable*"},
        BadInput{"shape1_on_the_edge", {"--entry", "nqs", "--shape1", "1", "good.wav", "out.wav"}, "*stable*"},
        BadInput{"shape2_on_the_edge", {"--entry", "nqs", "--shape2", "1", "good.wav", "out.wav"}, "*stable*"},
        BadInput{"shape_both_negative",
                 {"--entry", "nqs", "--shape1", "-1.9", "--shape2", "-0.95", "good.wav", "out.wav"},
                 "*stable*"},
        BadInput{"unknown_short_option", {"-t", "-3", "good.wav", "out.wav"}, "unknown option -t (see --help)"},
        BadInput{"dither_without_nqs",
                 {"--dither", "none", "good.wav", "out.wav"},
                 "--dither applies to --entry nqs only (see --help)"},
        BadInput{"dither_amplitude_without_nqs",
                 {"--entry", "chm", "--dither-amplitude", "256", "good.wav", "out.wav"},
                 "--dither-amplitude applies to --entry nqs only (see --help)"},
        BadInput{"shape1_without_nqs",
                 {"--shape1", "0.5", "good.wav", "out.wav", "--entry", "chs"},
                 "--shape1 applies to --entry nqs only (see --help)"},
        BadInput{"shape2_without_nqs",
                 {"--shape2=0.5", "good.wav", "out.wav"},
                 "--shape2 applies to --entry nqs only (see --help)"},
        BadInput{"output_not_wav",
                 {"good.wav", "out.flac"},
                 "the output name 'out.flac' does not end in .wav; orvhost writes WAV files (see --help)"},
        BadInput{"standard_input", {"-", "out.wav"}, "'-': orvhost reads and writes files, not standard streams *"},
        BadInput{"standard_output", {"good.wav", "-"}, "'-': orvhost reads and writes files, not standard streams *"},
        BadInput{"overwrite_input_with_a_short_lookahead",
                 {"--lookahead", "0.1", "good.wav", "good.wav"},
                 "the output '*good.wav' would overwrite the input"},
        BadInput{"library_missing",
                 {"--library", "/nonexistent/orv.so", "good.wav", "out.wav"},
                 "cannot load /nonexistent/orv.so: *"},
        BadInput{"library_not_elf", {"--library", "text.so", "good.wav", "out.wav"}, "cannot load *text.so: *"},
        BadInput{"library_without_entry",
                 {"--library", ORVHOST_NO_ENTRIES, "good.wav", "out.wav"},
                 "'*' does not export OrvCHSproc"}),
    [](const testing::TestParamInfo<BadInput>& param) { return std::string(param.param.name); });

}  // namespace
