// Derives the library's coefficient words from settings a user knows
// (threshold in dBFS, release and look-ahead times, output gain in dB),
// and gives the ring size that each entry point requires.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "OrvLibrary.h"

namespace orvhost {

struct LimiterSettings {
  double sampleRate = 48000.0;
  double thresholdDb = -1.0;  // ceiling, dBFS
  double releaseMs = 50.0;    // time constant of the recovery
  double lookaheadMs = 1.0;   // also the audio delay
  int32_t rampLength = 16;    // smoother taps; R * (R + F) must be a power of two
  int32_t flatLength = 0;
  double outputGainDb = 0.0;
  double meterFallDbPerSecond = 20.0;
};

struct RequantiserSettings {
  float inputGain = -1.0f;                     // detector gain (negative reads positive meters)
  float allpassCoefs[3] = {0.0f, 0.0f, 0.0f};  // first 0.0 switches the detector off
  int32_t ditherMode = 0;                      // 0 random, other values pattern
  int32_t ditherAmplitude = 0;                 // in steps of the 24-bit grid
  float patternStep = 0.0f;
  float shapeCoef1 = -1.0f;  // weight of the last error, minus 1
  float shapeCoef2 = 0.0f;   // weight of the error before it
  int32_t quantum = 1;       // rounding step (twice the offset)
  int32_t outputMask = -1;   // AND mask of every 24-bit result
};

using ChCoefBlock = std::array<uint32_t, kChCoefWords>;
using NqsCoefBlock = std::array<uint32_t, kNqsCoefWords>;

// Lp: the smallest power of two not below `lookahead` (1 for 1 or less).
int32_t windowLength(int32_t lookahead);

// The shift that makes the smoother pass unity gain, or -1 when
// rampLength * (rampLength + flatLength) is not a power of two.
int32_t unityShift(int32_t rampLength, int32_t flatLength);

// Ring cells the entry point needs; OrvCHMproc limits with one delay line.
int32_t requiredRingSize(EntryPoint entry, int32_t lookahead, int32_t rampLength, int32_t flatLength);

int32_t lookaheadFrames(const LimiterSettings& settings);

// Empty when the settings can be used, else a one-line reason.
std::string validate(const LimiterSettings& settings);
std::string validate(const RequantiserSettings& settings);

ChCoefBlock makeChCoefs(const LimiterSettings& settings, EntryPoint entry);
NqsCoefBlock makeNqsCoefs(const LimiterSettings& settings, const RequantiserSettings& requantiser);

// Typed access to the words of a host block.
float wordFloat(const uint32_t* words, int index);
void setWordFloat(uint32_t* words, int index, float value);
double wordDouble(const uint32_t* words, int index);
void setWordDouble(uint32_t* words, int index, double value);

}  // namespace orvhost
