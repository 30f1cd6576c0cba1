/*
 * Translates a BenchCase into what a run needs: the entry point to call, the channel count, the
 * library file, a printable name and the coefficient words. The path decides most of it: entryOf
 * and channelsOf split it into function and channel count, while the allpass and dither helpers
 * turn its remaining part into requantiser settings. The functions keep no state, so equal cases
 * give equal names and words.
 */
#include "OrvBenchCase.h"

#include "OrvSettings.h"

namespace orvbench {

using orvhost::EntryPoint;

// The default covers the six Nqs paths; a new path for another entry point needs its own label or
// it would run as Nqs.
EntryPoint entryOf(Path path) {
  switch (path) {
    case Path::Chs2:
    case Path::Chs1:
      return EntryPoint::Chs;
    case Path::ChmLimiter:
    case Path::ChmPassThrough:
      return EntryPoint::Chm;
    default:
      return EntryPoint::Nqs;
  }
}

// Paths such as Chs1 and Chs2 share an entry point and get the same coefficient words, so this
// count is the only thing that separates them in a run.
int32_t channelsOf(Path path) {
  return path == Path::Chs1 || path == Path::ChmLimiter || path == Path::NqsMonoRandom ||
                 path == Path::NqsMonoAllpassRandom
             ? 1
             : 2;
}

// Without a default label, a compiler that checks enum switches can report a Build added without a
// path.
const char* libraryPath(Build build) {
  switch (build) {
    case Build::A1:
      return ORV_BENCH_A1;
    case Build::B1:
      return ORV_BENCH_B1;
    case Build::B2:
      return ORV_BENCH_B2;
  }
  return "";
}

namespace {

const char* pathName(Path path) {
  switch (path) {
    case Path::Chs2:
      return "chs_2ch";
    case Path::Chs1:
      return "chs_1ch";
    case Path::ChmLimiter:
      return "chm_limit";
    case Path::ChmPassThrough:
      return "chm_copy";
    case Path::NqsRandom:
      return "nqs_random";
    case Path::NqsPattern:
      return "nqs_pattern";
    case Path::NqsAllpassRandom:
      return "nqs_ap_random";
    case Path::NqsAllpassPattern:
      return "nqs_ap_pattern";
    case Path::NqsMonoRandom:
      return "nqs_1ch_random";
    case Path::NqsMonoAllpassRandom:
      return "nqs_1ch_ap_random";
  }
  return "";
}

const char* buildName(Build build) {
  switch (build) {
    case Build::A1:
      return "a1";
    case Build::B1:
      return "b1";
    case Build::B2:
      return "b2";
  }
  return "";
}

bool allpassOn(Path path) {
  return path == Path::NqsAllpassRandom || path == Path::NqsAllpassPattern || path == Path::NqsMonoAllpassRandom;
}
bool patternDither(Path path) { return path == Path::NqsPattern || path == Path::NqsAllpassPattern; }

}  // namespace

// Each field of the case goes into the name, so different cases never share one. The default case
// gives a1/chs_2ch/float/la:64/block:256; only denormal input adds a further part.
std::string caseName(const BenchCase& c) {
  std::string name = std::string(buildName(c.build)) + "/" + pathName(c.path) + "/" + (c.int16 ? "int16" : "float");
  name += "/la:" + std::to_string(c.lookahead) + "/block:" + std::to_string(c.block);
  if (c.denormalInput) {
    name += "/denormal";
  }
  return name;
}

std::vector<uint32_t> coefficientWords(const BenchCase& c) {
  orvhost::LimiterSettings limiter;
  limiter.thresholdDb = -6.0;
  limiter.releaseMs = 50.0;
  limiter.rampLength = 16;
  limiter.flatLength = 0;
  const EntryPoint entry = entryOf(c.path);
  // Derived from the same look-ahead that is stored below; the two words must change together, or
  // the ring would not fit the delay.
  const uint32_t ringSize =
      static_cast<uint32_t>(orvhost::requiredRingSize(entry, c.lookahead, limiter.rampLength, limiter.flatLength));
  if (entry != EntryPoint::Nqs) {
    orvhost::ChCoefBlock words = orvhost::makeChCoefs(limiter, entry);
    // Written over whatever makeChCoefs put into these two words, since it is not given the case's
    // look-ahead.
    words[kChCoefLookahead] = static_cast<uint32_t>(c.lookahead);
    words[kChCoefRingSize] = ringSize;
    return {words.begin(), words.end()};
  }
  orvhost::RequantiserSettings requantiser;
  requantiser.ditherMode = patternDither(c.path) ? 1 : 0;
  // For 16-bit cases amplitude, quantum and mask agree on a step of 256: as a bit mask, -256
  // clears the low eight bits, so 1000 becomes 768, or 3 * 256. For float cases the step is 1 and
  // the mask -1 keeps every bit.
  requantiser.ditherAmplitude = c.int16 ? 256 : 1;
  requantiser.patternStep = patternDither(c.path) ? 0.25f : 0.0f;
  requantiser.quantum = c.int16 ? 256 : 1;
  requantiser.outputMask = c.int16 ? -256 : -1;
  requantiser.shapeCoef1 = 0.0f;  // first-order shaping
  if (allpassOn(c.path)) {
    requantiser.allpassCoefs[0] = 0.6f;
    requantiser.allpassCoefs[1] = -0.3f;
    requantiser.allpassCoefs[2] = 0.85f;
  }
  orvhost::NqsCoefBlock words = orvhost::makeNqsCoefs(limiter, requantiser);
  words[kNqsCoefLookahead] = static_cast<uint32_t>(c.lookahead);
  words[kNqsCoefRingSize] = ringSize;
  return {words.begin(), words.end()};
}

}  // namespace orvbench
