/*
 * Turns the command line into an Options value and supplies the usage text, the check of the
 * noise-shaping weights and the output name that go with it. parseOptions walks the arguments and
 * stores each value as it is accepted, so after an error the Options may be partly filled. Checks
 * that need more than one argument wait until that walk is over. The decibel and millisecond
 * settings take any finite number here, and validateShaping is a separate call that parseOptions
 * does not make.
 */
#include "OrvHostOptions.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace orvhost {

// The limits and defaults in this text are typed by hand: a new block limit in parseOptions or a
// new default in Options has to be repeated here.
std::string usageText(const DefaultLibrary& library) {
  const std::string where = library.path.empty() ? "" : ", here " + library.path;
  return "usage: orvhost [options] [INPUT.wav [OUTPUT.wav]]\n"
         "Limits a 16-bit or float WAV file of 1 or 2 channels; without INPUT, a built-in test signal.\n"
         "The output is delayed by the look-ahead and that much longer.\n"
         "  --library FILE        deliverable to load (default: " +
         library.relativePath +
         " from the directory of\n"
         "                        the orvhost program" +
         where +
         ")\n"
         "  --entry chs|chm|nqs   entry point (default chs; chm limits mono only, stereo passes through)\n"
         "  --threshold DBFS      ceiling, -60 to 0 (default -1)\n"
         "  --release MS          release time, 0 to 10000 (default 50)\n"
         "  --lookahead MS        look-ahead and delay, 0 to 1000 (default 1); below 30 frames peaks may\n"
         "                        overshoot the threshold\n"
         "  --gain DB             output gain, -60 to +24 (default 0)\n"
         "  --format int16|float  sample format of the run and the output (default: that of the input)\n"
         "  --block N             frames per call, 1 to 1048576 (default 512)\n"
         "  --dither random|pattern|none   nqs only (default random)\n"
         "  --dither-amplitude N  nqs only: in steps of the 24-bit grid (default one output step)\n"
         "  --shape1 W, --shape2 W  nqs only: weights of the last two requantisation errors (default 0);\n"
         "                        the error feedback is stable, and accepted, only for |W2| < 1 and |W1| < 1 + W2\n"
         "  -h, --help\n";
}

namespace {

// strtod alone accepts too much: the final test refuses trailing text (1.5x), values out of range,
// and the words inf and nan. An empty text needs its own test, as strtod would stop at its end at
// once and the result would pass for 0.
bool parseDouble(const std::string& text, double& value) {
  if (text.empty()) {
    return false;
  }
  errno = 0;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return errno == 0 && *end == '\0' && std::isfinite(value);
}

// Base 10 is fixed, so 010 is ten and 0x10 is refused at the x.
bool parseInt(const std::string& text, int64_t& value) {
  if (text.empty()) {
    return false;
  }
  errno = 0;
  char* end = nullptr;
  value = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

// Each name here takes a value and needs a branch in parseOptions; a name without one would be
// read as a number and then dropped.
bool isKnownOption(const std::string& name) {
  static const char* const kNames[] = {"--library",          "--entry",     "--format",  "--dither",    "--block",
                                       "--dither-amplitude", "--threshold", "--release", "--lookahead", "--gain",
                                       "--shape1",           "--shape2"};
  for (const char* known : kNames) {
    if (name == known) {
      return true;
    }
  }
  return false;
}

bool isRequantiserOption(const std::string& name) {
  return name == "--dither" || name == "--dither-amplitude" || name == "--shape1" || name == "--shape2";
}

bool endsInWav(const std::string& name) {
  // Without this test, size() - 4 would wrap around for a shorter name and substr would throw.
  if (name.size() < 4) {
    return false;
  }
  std::string end = name.substr(name.size() - 4);
  for (char& c : end) {
    // tolower is undefined for negative values other than EOF, and a plain char can be negative
    // for bytes above 127.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return end == ".wav";
}

}  // namespace

std::string parseOptions(int argc, const char* const* argv, Options& o) {
  // The usage wins over every error, wherever it is asked for.
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      o.help = true;
      return {};
    }
  }
  std::vector<std::string> positional;
  std::string requantiserOption;  // the first option given that only nqs takes
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    // Must come before the next test, which would take a lone dash for a file name.
    if (arg == "-") {
      return "'-': orvhost reads and writes files, not standard streams";
    }
    if (arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    std::string value;
    // Splits --block=256 into --block and 256. Only the first = counts, so a path after it may
    // contain more.
    const size_t equals = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg.resize(equals);
    }
    if (!isKnownOption(arg)) {
      return "unknown option " + arg;
    }
    if (equals == std::string::npos) {
      if (i + 1 >= argc) {
        return arg + " needs a value";
      }
      // Taken whatever it looks like, so that --gain -6 works; the ++i keeps the loop from reading
      // the value again as an argument.
      value = argv[++i];
    }
    if (requantiserOption.empty() && isRequantiserOption(arg)) {
      // Only remembered here, since --entry nqs may still follow.
      requantiserOption = arg;
    }
    const std::string bad = "bad value '" + value + "' for " + arg;
    double number = 0.0;
    int64_t integer = 0;
    if (arg == "--library") {
      o.libraryPath = value;
    } else if (arg == "--entry") {
      if (value == "chs") {
        o.entry = EntryPoint::Chs;
      } else if (value == "chm") {
        o.entry = EntryPoint::Chm;
      } else if (value == "nqs") {
        o.entry = EntryPoint::Nqs;
      } else {
        return bad + " (chs, chm or nqs)";
      }
    } else if (arg == "--format") {
      if (value == "int16") {
        o.format = SampleFormat::Int16;
      } else if (value == "float") {
        o.format = SampleFormat::Float;
      } else {
        return bad + " (int16 or float)";
      }
    } else if (arg == "--dither") {
      if (value == "random") {
        o.dither = DitherChoice::Random;
      } else if (value == "pattern") {
        o.dither = DitherChoice::Pattern;
      } else if (value == "none") {
        o.dither = DitherChoice::None;
      } else {
        return bad + " (random, pattern or none)";
      }
    } else if (arg == "--block") {
      // Parsing into 64 bits lets the range test see oversized numbers before the cast to int32_t
      // could narrow them.
      if (!parseInt(value, integer) || integer < 1 || integer > (1 << 20)) {
        return bad + " (1 to 1048576 frames)";
      }
      o.blockFrames = static_cast<int32_t>(integer);
    } else if (arg == "--dither-amplitude") {
      // The range is checked with the other requantiser settings.
      if (!parseInt(value, integer) || integer < INT32_MIN || integer > INT32_MAX) {
        return bad + " (a whole number of 24-bit steps)";
      }
      o.ditherAmplitude = static_cast<int32_t>(integer);
    } else if (!parseDouble(value, number)) {
      // The condition above has already parsed the value into number, so the options named below
      // must be floating-point ones; text and integer options belong before it.
      return bad;
    } else if (arg == "--threshold") {
      o.limiter.thresholdDb = number;
    } else if (arg == "--release") {
      o.limiter.releaseMs = number;
    } else if (arg == "--lookahead") {
      o.limiter.lookaheadMs = number;
    } else if (arg == "--gain") {
      o.limiter.outputGainDb = number;
    } else if (arg == "--shape1") {
      o.shapeWeight1 = number;
    } else if (arg == "--shape2") {
      o.shapeWeight2 = number;
    }
  }
  if (!requantiserOption.empty() && o.entry != EntryPoint::Nqs) {
    return requantiserOption + " applies to --entry nqs only";
  }
  if (positional.size() > 2) {
    return "too many arguments: '" + positional[2] + "' (one input and one output file at most)";
  }
  if (!positional.empty()) {
    o.inputPath = positional[0];
  }
  if (positional.size() == 2) {
    o.outputPath = positional[1];
    if (!endsInWav(o.outputPath)) {
      return "the output name '" + o.outputPath + "' does not end in .wav; orvhost writes WAV files";
    }
  }
  return {};
}

std::string validateShaping(const Options& o) {
  // The two-tap error feedback is stable for weights inside this triangle.
  const double w1 = o.shapeWeight1, w2 = o.shapeWeight2;
  // With w2 = 0.3 a w1 of 1.2 is accepted (below 1.3), with w2 = 0.1 it is not (above 1.1). The
  // whole condition is negated so that a NaN weight is refused as well.
  if (!(std::fabs(w2) < 1.0 && std::fabs(w1) < 1.0 + w2)) {
    return "noise-shaping weights must keep the error feedback stable: |shape2| < 1 and |shape1| < 1 + shape2";
  }
  return {};
}

std::string outputPathFor(const Options& o) {
  if (!o.outputPath.empty()) {
    return o.outputPath;
  }
  if (o.inputPath.empty()) {
    return "orvhost-test-signal.limited.wav";
  }
  std::string base = o.inputPath;
  const size_t slash = base.find_last_of('/');
  const size_t dot = base.find_last_of('.');
  // A dot starts the extension only if it comes after the last slash: mix/take.1.wav becomes
  // mix/take.1.limited.wav, while v1.2/take keeps its directory and becomes v1.2/take.limited.wav.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    base.resize(dot);
  }
  return base + ".limited.wav";
}

}  // namespace orvhost
