// The command line of orvhost.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "OrvDefaultLibrary.h"
#include "OrvLibrary.h"
#include "OrvSampleFormat.h"
#include "OrvSettings.h"

namespace orvhost {

enum class DitherChoice { Random, Pattern, None };

struct Options {
  std::optional<std::string> libraryPath;  // default: this build's own deliverable
  EntryPoint entry = EntryPoint::Chs;
  LimiterSettings limiter;  // sampleRate comes from the audio
  DitherChoice dither = DitherChoice::Random;
  std::optional<int32_t> ditherAmplitude;  // default: one step of the output format
  double shapeWeight1 = 0.0;               // weight of the last requantisation error
  double shapeWeight2 = 0.0;               // weight of the error before it
  std::optional<SampleFormat> format;      // default: the input file's format
  int32_t blockFrames = 512;
  std::string inputPath;   // empty: the built-in test signal
  std::string outputPath;  // empty: derived from the input
  bool help = false;
};

// Fills `options` from the arguments (after the program name). Returns
// empty on success, else a one-line reason. With -h or --help anywhere it
// only sets `help`.
std::string parseOptions(int argc, const char* const* argv, Options& options);

// Empty when the noise-shaping weights keep the error feedback stable,
// else a one-line reason.
std::string validateShaping(const Options& options);

std::string usageText(const DefaultLibrary& library);

// OUTPUT when given; else INPUT with ".limited.wav" in place of its
// extension, or "orvhost-test-signal.limited.wav" for the test signal.
std::string outputPathFor(const Options& options);

}  // namespace orvhost
