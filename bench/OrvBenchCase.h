// One benchmark case: entry point and path, sample format, look-ahead,
// block size, deliverable and input, and the coefficient words it runs with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "OrvLibrary.h"

namespace orvbench {

enum class Path {
  Chs2,            // OrvCHSproc, two linked channels
  Chs1,            // OrvCHSproc, one channel
  ChmLimiter,      // OrvCHMproc, one channel
  ChmPassThrough,  // OrvCHMproc, two channels copied
  NqsRandom,       // OrvNQSproc, two channels, random dither, no allpass detector
  NqsPattern,      // pattern dither, no allpass detector
  NqsAllpassRandom,
  NqsAllpassPattern,
  NqsMonoRandom,  // OrvNQSproc, one channel, random dither
  NqsMonoAllpassRandom,
};

enum class Build { A1, B1, B2 };  // SSE2 FTZ/DAZ, SSE2 no denormal mode, x87 doubles

struct BenchCase {
  Path path = Path::Chs2;
  bool int16 = false;
  int32_t lookahead = 64;
  int32_t block = 256;
  Build build = Build::A1;
  bool denormalInput = false;
};

orvhost::EntryPoint entryOf(Path path);
int32_t channelsOf(Path path);
const char* libraryPath(Build build);
std::string caseName(const BenchCase& c);

// Threshold -6 dBFS, release 50 ms at 48 kHz, smoother 16/0/8, the case's
// look-ahead in frames and the ring size it needs.
std::vector<uint32_t> coefficientWords(const BenchCase& c);

}  // namespace orvbench
