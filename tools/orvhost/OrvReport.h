// What orvhost prints after a run: where the audio went, the meters of the
// state block, the deepest gain reduction and the peaks of the audio; and
// the notes about the settings and the warnings about the audio.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "OrvLimiterRun.h"

namespace orvhost {

struct RunDescription {
  std::string libraryPath;
  std::string sourceName;
  std::optional<int64_t> announcedFrames;  // by the input file's header
  std::string outputPath;
  int32_t sampleRate = 0;
  RunSetup setup;
};

void printReport(std::FILE* out, const RunDescription& run, const RunResult& result);

// One line for each thing about the settings that a user should know
// before the run: the two-channel pass-through of OrvCHMproc, a look-ahead
// too short for the ceiling.
void printNotes(std::FILE* out, const RunSetup& setup, int32_t channels);

// One line for each thing about the audio that the run did not refuse but
// a user should know: input samples that are not finite, an input shorter
// than its header announces, output samples clamped at full scale.
void printWarnings(std::FILE* out, const RunDescription& run, const RunResult& result);

}  // namespace orvhost
