// What orvhost prints after a run: where the audio went, the meters of the
// state block, the deepest gain reduction and the peaks of the audio.
#pragma once

#include <cstdio>
#include <string>

#include "OrvLimiterRun.h"

namespace orvhost {

struct RunDescription {
  std::string libraryPath;
  std::string sourceName;
  std::string outputPath;
  int32_t sampleRate = 0;
  RunSetup setup;
};

void printReport(std::FILE* out, const RunDescription& run, const RunResult& result);

}  // namespace orvhost
