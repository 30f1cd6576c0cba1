/*
 * Runs the orvhost program in a child shell and moves WAV files in and out through libsndfile. A
 * run quotes its arguments into one command line, forks, executes and waits, then picks up stdout
 * and stderr from two files in the test directory. That directory is process-wide state set up by
 * the first testPath call, and each run overwrites the streams captured by the one before. A WAV
 * file that cannot be opened throws std::runtime_error.
 */
#include "OrvhostHarness.h"

#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orvhost_test {

namespace {

std::string quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

std::string slurp(const std::string& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::filesystem::path gCurrentDir;

// Runs a shell command as std::system does, the child under the limits given.
int runShell(const std::string& command, const RunOptions& options) {
  const pid_t child = fork();
  if (child == 0) {
    // Done after the fork, so the test process itself stays unlimited; the limit and the ignored
    // signal survive execl, so orvhost inherits both.
    if (options.fileSizeLimit > 0) {
      const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
      // A write beyond the limit then fails with EFBIG instead of a signal.
      std::signal(SIGXFSZ, SIG_IGN);
    }
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails; _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  int raw = 0;
  if (child < 0 || waitpid(child, &raw, 0) != child) {
    return -1;
  }
  // A shell ended by a signal gives -1, which no exit status (0 to 255) can equal.
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

}  // namespace

std::string testPath(const std::string& name) {
  // An empty path marks the first call; clearing the directory again later would delete files the
  // running test still needs.
  if (gCurrentDir.empty()) {
    gCurrentDir = ORVHOST_TEST_DIR;
    std::filesystem::remove_all(gCurrentDir);
    std::filesystem::create_directories(gCurrentDir);
  }
  return (gCurrentDir / name).string();
}

std::vector<std::string> filesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

Outcome runOrvhost(const std::vector<std::string>& arguments, const RunOptions& options) {
  // These calls also set gCurrentDir, which the cd below needs.
  const std::string out = testPath("stdout.txt"), err = testPath("stderr.txt");
  std::string command = "cd " + quoted(gCurrentDir.string()) + " && " + quoted(options.program);
  for (const std::string& a : arguments) {
    command += " " + quoted(a);
  }
  command += " >" + quoted(out) + " 2>" + quoted(err) + " </dev/null";
  Outcome o;
  o.status = runShell(command, options);
  o.out = slurp(out);
  o.err = slurp(err);
  return o;
}

void writeWav(const std::string& path, int format, int channels, int sampleRate, const std::vector<double>& samples) {
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = sampleRate;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
  }
  // Integer division drops an incomplete last frame: 5 samples on 2 channels write 2 frames.
  const sf_count_t frames = static_cast<sf_count_t>(samples.size() / static_cast<size_t>(channels));
  if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
    std::vector<float> f(samples.begin(), samples.end());
    sf_writef_float(file, f.data(), frames);
  } else {
    std::vector<int16_t> s;
    for (double x : samples) {
      // Full scale is 32767 here, so -1.0 becomes -32767 and 0.25 becomes lround(8191.75) = 8192.
      s.push_back(static_cast<int16_t>(std::lround(x * 32767.0)));
    }
    sf_writef_short(file, s.data(), frames);
  }
  sf_close(file);
}

void writeWav16(const std::string& path, int channels, int sampleRate, const std::vector<int16_t>& samples) {
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = sampleRate;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
  }
  sf_writef_short(file, samples.data(), static_cast<sf_count_t>(samples.size() / static_cast<size_t>(channels)));
  sf_close(file);
}

Wav readWav(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
  }
  Wav w;
  w.channels = info.channels;
  w.sampleRate = info.samplerate;
  w.format = info.format;
  const size_t count = static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels);
  // Just one of the two vectors is filled, which Wav::frames relies on to count the samples.
  if ((info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
    w.f.resize(count);
    sf_readf_float(file, w.f.data(), info.frames);
  } else {
    w.s.resize(count);
    sf_readf_short(file, w.s.data(), info.frames);
  }
  sf_close(file);
  return w;
}

}  // namespace orvhost_test
