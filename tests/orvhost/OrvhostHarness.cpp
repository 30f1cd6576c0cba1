#include "OrvhostHarness.h"

#include <sndfile.h>
#include <sys/wait.h>

#include <cmath>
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
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

std::string slurp(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::filesystem::path gCurrentDir;

}  // namespace

std::string testPath(const std::string& name) {
  if (gCurrentDir.empty()) {
    gCurrentDir = ORVHOST_TEST_DIR;
    std::filesystem::remove_all(gCurrentDir);
    std::filesystem::create_directories(gCurrentDir);
  }
  return (gCurrentDir / name).string();
}

Outcome runOrvhost(const std::vector<std::string>& arguments) {
  const std::string out = testPath("stdout.txt"), err = testPath("stderr.txt");
  std::string command = "cd " + quoted(gCurrentDir.string()) + " && " + quoted(ORVHOST_PROGRAM);
  for (const std::string& a : arguments) {
    command += " " + quoted(a);
  }
  command += " >" + quoted(out) + " 2>" + quoted(err) + " </dev/null";
  const int raw = std::system(command.c_str());
  Outcome o;
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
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
  const sf_count_t frames = static_cast<sf_count_t>(samples.size() / static_cast<size_t>(channels));
  if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
    std::vector<float> f(samples.begin(), samples.end());
    sf_writef_float(file, f.data(), frames);
  } else {
    std::vector<int16_t> s;
    for (double x : samples) {
      s.push_back(static_cast<int16_t>(std::lround(x * 32767.0)));
    }
    sf_writef_short(file, s.data(), frames);
  }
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
