// What orvhost says on stderr about audio it processed anyway (the exit
// status stays 0): samples that are not finite, files shorter than their
// header, samples clamped at full scale, look-aheads too short for the
// ceiling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "OrvhostHarness.h"
#include "OrvhostSignals.h"

using namespace orvhost_test;

namespace {

// The warning lines of stderr (without the notes).
std::string warnings(const std::string& err) {
  std::string lines;
  for (size_t at = 0; at < err.size();) {
    const size_t end = std::min(err.find('\n', at), err.size() - 1) + 1;
    if (err.compare(at, 17, "orvhost: warning:") == 0) {
      lines += err.substr(at, end - at);
    }
    at = end;
  }
  return lines;
}

struct NonFiniteCase {
  const char* name;
  std::vector<std::string> options;
};

class OrvhostNonFinite : public testing::TestWithParam<NonFiniteCase> {};

TEST_P(OrvhostNonFinite, CountsTheInputSamplesThatAreNotFinite) {
  const NonFiniteCase& c = GetParam();
  std::vector<double> x = loudSignal(2, 3000);
  x[100] = std::numeric_limits<double>::quiet_NaN();
  x[1001] = std::numeric_limits<double>::infinity();
  x[2500] = -std::numeric_limits<double>::infinity();
  x[2501] = std::numeric_limits<double>::quiet_NaN();
  const std::string in = testPath(std::string("nonfinite_") + c.name + ".wav");
  writeWav(in, kWavFloat, 2, kRate, x);
  std::vector<std::string> arguments = c.options;
  arguments.insert(arguments.end(), {in, testPath(std::string("nonfinite_") + c.name + ".out.wav")});
  const Outcome o = runOrvhost(arguments);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(warnings(o.err), "orvhost: warning: 4 of 6000 input samples are not finite (NaN or infinite)\n");
  EXPECT_NE(o.out.find("peaks (dBFS):"), std::string::npos) << o.out;
}

INSTANTIATE_TEST_SUITE_P(Orvhost, OrvhostNonFinite,
                         testing::Values(NonFiniteCase{"chs_float", {}},
                                         NonFiniteCase{"chs_int16", {"--format", "int16"}},
                                         NonFiniteCase{"nqs_float", {"--entry", "nqs"}},
                                         NonFiniteCase{"chm_pass_through", {"--entry", "chm"}}),
                         [](const testing::TestParamInfo<NonFiniteCase>& param) {
                           return std::string(param.param.name);
                         });

// The 32-bit size of the WAV data chunk, found by its id.
void setDataChunkSize(const std::string& path, uint32_t bytes) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  std::string head(4096, '\0');
  file.read(head.data(), static_cast<std::streamsize>(head.size()));
  file.clear();
  const size_t at = head.find("data", 12);
  ASSERT_NE(at, std::string::npos);
  const char size[4] = {static_cast<char>(bytes), static_cast<char>(bytes >> 8), static_cast<char>(bytes >> 16),
                        static_cast<char>(bytes >> 24)};
  file.seekp(static_cast<std::streamoff>(at + 4));
  file.write(size, 4);
}

TEST(OrvhostShortFile, WarnsWithTheAnnouncedAndTheReadFrames) {
  // 5000 stereo frames of 16-bit samples: 20000 bytes of data after a
  // 44-byte header.
  const std::string cut = testPath("cut.wav"), lying = testPath("lying.wav");
  writeWav(cut, kWav16, 2, kRate, loudSignal(2, 5000));
  std::filesystem::copy_file(cut, lying);
  std::filesystem::resize_file(cut, 44 + 4 * 3000 + 2);  // 3000 frames and half of one
  setDataChunkSize(lying, 10 * 20000);
  struct Case {
    std::string path;
    const char* warning;
    int64_t frames;
  };
  for (const Case& c : {Case{cut, "announces 5000 frames, but only 3000 could be read", 3000},
                        Case{lying, "announces 50000 frames, but only 5000 could be read", 5000}}) {
    const std::string out = c.path + ".out.wav";
    const Outcome o = runOrvhost({c.path, out});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "orvhost: warning: '" + c.path + "' " + c.warning + "\n");
    EXPECT_EQ(readWav(out).frames(), c.frames + 48);
  }
}

int64_t samplesAtFullScale(const Wav& w) {
  int64_t count = 0;
  for (float v : w.f) {
    count += v == -1.0f || v == 32767.0f / 32768.0f;
  }
  for (int16_t v : w.s) {
    count += v == -32768 || v == 32767;
  }
  return count;
}

struct ClampCase {
  const char* name;
  int format;
  const char* entry;
};

class OrvhostClamp : public testing::TestWithParam<ClampCase> {};

// +9 dB after a ceiling of -3 dBFS drives the loud parts past full scale.
TEST_P(OrvhostClamp, CountsTheOutputSamplesClampedByTheGain) {
  const ClampCase& c = GetParam();
  const std::string in = testPath(std::string("clamp_") + c.name + ".wav");
  const std::string out = testPath(std::string("clamp_") + c.name + ".out.wav");
  writeWav(in, c.format, 2, kRate, loudSignal(2, 6000));
  const Outcome o = runOrvhost({"--entry", c.entry, "--threshold", "-3", "--gain", "9", in, out});
  ASSERT_EQ(o.status, 0) << o.err;
  const int64_t clamped = samplesAtFullScale(readWav(out));
  ASSERT_GT(clamped, 100);
  EXPECT_EQ(o.err,
            "orvhost: warning: " + std::to_string(clamped) + " of 12096 output samples were clamped at full scale\n");
}

INSTANTIATE_TEST_SUITE_P(Orvhost, OrvhostClamp,
                         testing::Values(ClampCase{"chs_float", kWavFloat, "chs"},
                                         ClampCase{"chs_int16", kWav16, "chs"}, ClampCase{"nqs_int16", kWav16, "nqs"}),
                         [](const testing::TestParamInfo<ClampCase>& param) { return std::string(param.param.name); });

// Full-scale 16-bit samples at a ceiling of 0 dBFS and unity gain reach
// full scale without being clamped, and a gain that keeps the limited
// audio below full scale clamps nothing.
TEST(OrvhostClampFree, SamplesAtFullScaleThatFitAreNotCounted) {
  std::vector<int16_t> steps;
  for (int n = 0; n < 4000; ++n) {
    steps.push_back(n % 3 == 0 ? 32767 : n % 3 == 1 ? -32768 : 0);
  }
  const std::string full = testPath("full_scale.wav"), loud = testPath("loud_for_gain.wav");
  writeWav16(full, 1, kRate, steps);
  writeWav(loud, kWavFloat, 2, kRate, loudSignal(2, 6000));
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--threshold", "0", full, testPath("full_scale.out.wav")},
        std::vector<std::string>{"--threshold", "-6", "--gain", "5.9", loud, testPath("loud_for_gain.out.wav")}}) {
    const Outcome o = runOrvhost(arguments);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "") << arguments[1];
  }
}

// Below 2R + F - 2 = 30 frames (the default smoother) peaks can overshoot
// the threshold: a one-line note, and none from 30 frames on.
TEST(OrvhostShortLookahead, NotesThatPeaksMayOvershoot) {
  const std::string in = testPath("lookahead.wav");
  writeWav(in, kWavFloat, 2, kRate, loudSignal(2, 3000));
  for (int frames : {0, 1, 16, 29, 30, 31, 48}) {
    const std::string ms = std::to_string(frames * 1000.0 / kRate);
    const Outcome o = runOrvhost({"--lookahead", ms, in, testPath("lookahead.out.wav")});
    EXPECT_EQ(o.status, 0) << o.err;
    const std::string expected = frames < 30 ? "orvhost: note: a look-ahead of " + std::to_string(frames) +
                                                   " frames is shorter than 30: peaks may overshoot the threshold\n"
                                             : "";
    EXPECT_EQ(o.err, expected) << frames << " frames";
  }
}

}  // namespace
