// Signals and measures that the orvhost tests share.
#pragma once

#include <sndfile.h>

#include <vector>

#include "OrvhostHarness.h"

namespace orvhost_test {

constexpr int kRate = 48000;
constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int kWavFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

// A loud signal that needs limiting: tones, bursts and single-frame
// impulses up to 0.99, different on the two channels.
std::vector<double> loudSignal(int channels, int frames);

// The largest sample magnitude of a file, full scale 1.0.
double largestMagnitude(const Wav& w);

}  // namespace orvhost_test
