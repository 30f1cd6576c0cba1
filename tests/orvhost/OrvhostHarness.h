// Runs the orvhost program and moves WAV files in and out of the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvhost_test {

struct Outcome {
  int status = -1;  // exit status
  std::string out;  // stdout
  std::string err;  // stderr
};

struct RunOptions {
  std::string program = ORVHOST_PROGRAM;
  int64_t fileSizeLimit = 0;  // bytes any file written may reach (SIGXFSZ ignored); 0: no limit
};

// Runs orvhost with the arguments (each quoted for the shell) in the
// test directory.
Outcome runOrvhost(const std::vector<std::string>& arguments, const RunOptions& options = {});

// The path of `name` in the directory of this test program, emptied on first use.
std::string testPath(const std::string& name);

// The names of the files in a directory, sorted.
std::vector<std::string> filesIn(const std::string& directory);

struct Wav {
  int channels = 0;
  int sampleRate = 0;
  int format = 0;          // libsndfile format word
  std::vector<float> f;    // float files: the samples
  std::vector<int16_t> s;  // 16-bit files: the samples
  int64_t frames() const {
    return channels == 0 ? 0 : static_cast<int64_t>((f.empty() ? s.size() : f.size()) / channels);
  }
};

// Writes interleaved samples in [-1, 1]: as floats for a float format, as
// lround(x * 32767) otherwise.
void writeWav(const std::string& path, int format, int channels, int sampleRate, const std::vector<double>& samples);
// Writes 16-bit samples as they are.
void writeWav16(const std::string& path, int channels, int sampleRate, const std::vector<int16_t>& samples);
Wav readWav(const std::string& path);

}  // namespace orvhost_test
