// The processing run: one stream through one entry point, block by block,
// from an audio source into a WAV writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "OrvAudioFile.h"
#include "OrvInputReader.h"
#include "OrvLibrary.h"
#include "OrvSampleFormat.h"
#include "OrvSettings.h"

namespace orvhost {

struct RunSetup {
  EntryPoint entry = EntryPoint::Chs;
  LimiterSettings limiter;          // with the source's sample rate
  RequantiserSettings requantiser;  // OrvNQSproc only
  float patternSign = 0.0f;         // first alternating term of the pattern dither
  SampleFormat format = SampleFormat::Float;
  int32_t blockFrames = 512;
};

struct RunResult {
  int32_t channels = 0;
  bool passThrough = false;  // OrvCHMproc on two channels
  int32_t delayFrames = 0;   // the output is this much later and longer
  int64_t framesWritten = 0;
  InputFigures input;              // of the input as it is, before any conversion
  double peakOut[2] = {0.0, 0.0};  // largest magnitudes written, full scale 1.0
  int64_t clampedOutputSamples = 0;
  std::vector<uint32_t> states;  // the state block after the last call
};

// Limits all of `source` into `writer`, then the delayed tail (the look-ahead
// in silence), converting the source's samples to the run's format. False
// with a one-line reason on a read or write error.
bool runLimiter(OrvProcFunction* function, const RunSetup& setup, AudioSource& source, WavWriter& writer,
                RunResult& result, std::string& error);

}  // namespace orvhost
