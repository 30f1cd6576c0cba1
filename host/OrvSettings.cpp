/*
 * Turns user settings into the 32-bit coefficient words that the entry points read. The caller
 * runs validate first, since the builders check nothing; derive then converts decibels and times
 * to linear and per-frame values, and makeChCoefs or makeNqsCoefs stores them by word index.
 * Floats are stored as their bit patterns, integers as unsigned words. The ring size depends on
 * the entry point as well as on the settings.
 */
#include "OrvSettings.h"

#include <cmath>
#include <cstring>

namespace orvhost {

// Doubles from 1, so 48 gives 64 and 64 stays 64. The argument must not exceed 2^30, or lp would
// overflow; validate limits the look-ahead to 768000 frames, which gives 2^20.
int32_t windowLength(int32_t lookahead) {
  int32_t lp = 1;
  while (lp < lookahead) {
    lp *= 2;
  }
  return lp;
}

int32_t unityShift(int32_t rampLength, int32_t flatLength) {
  if (rampLength < 1 || flatLength < 0) {
    return -1;
  }
  // The product is formed in 64 bits, as it can exceed 32. Ramp 16 with flat 0 gives 256 and shift
  // 8; ramp 4 with flat 4 gives 32 and shift 5; ramp 3 with flat 0 gives 9 and is refused.
  const int64_t weight = static_cast<int64_t>(rampLength) * (rampLength + flatLength);
  for (int32_t s = 0; s < 31; ++s) {
    if (weight == (int64_t{1} << s)) {
      return s;
    }
  }
  return -1;
}

int32_t requiredRingSize(EntryPoint entry, int32_t lookahead, int32_t rampLength, int32_t flatLength) {
  const int32_t lines = entry == EntryPoint::Chm ? 1 : 2;
  // With 48 frames of look-ahead, ramp 16 and flat 0, two lines need 64 + 32 + 0 + 96 = 192 cells
  // and one line needs 144.
  return windowLength(lookahead) + 2 * rampLength + flatLength + lines * lookahead;
}

int32_t lookaheadFrames(const LimiterSettings& settings) {
  // Rounds to the nearest frame: 1 ms at 44100 Hz is 44.1, so 44.
  return static_cast<int32_t>(std::lround(settings.lookaheadMs * settings.sampleRate / 1000.0));
}

std::string validate(const LimiterSettings& s) {
  // The range tests on doubles are written as a negated "inside" so that NaN, for which every
  // comparison is false, is refused too.
  if (!(s.sampleRate >= 1000.0 && s.sampleRate <= 768000.0)) {
    return "sample rate must lie between 1000 and 768000 Hz";
  }
  if (!(s.thresholdDb >= -60.0 && s.thresholdDb <= 0.0)) {
    return "threshold must lie between -60 and 0 dBFS";
  }
  if (!(s.releaseMs >= 0.0 && s.releaseMs <= 10000.0)) {
    return "release must lie between 0 and 10000 ms";
  }
  if (!(s.lookaheadMs >= 0.0 && s.lookaheadMs <= 1000.0)) {
    return "look-ahead must lie between 0 and 1000 ms";
  }
  // A ramp below 1 or a negative flat length also ends here, as unityShift gives -1 for both.
  if (unityShift(s.rampLength, s.flatLength) < 0) {
    return "smoother lengths must make ramp * (ramp + flat) a power of two, at most 2^30";
  }
  if (!(s.outputGainDb >= -60.0 && s.outputGainDb <= 24.0)) {
    return "output gain must lie between -60 and +24 dB";
  }
  if (!(s.meterFallDbPerSecond > 0.0 && s.meterFallDbPerSecond <= 1000.0)) {
    return "meter fall must lie between 0 and 1000 dB/s";
  }
  return {};
}

std::string validate(const RequantiserSettings& r) {
  if (r.ditherAmplitude < 0 || r.ditherAmplitude > 65536) {
    return "dither amplitude must lie between 0 and 65536 steps of the 24-bit grid";
  }
  for (float c : r.allpassCoefs) {
    if (!(c > -1.0f && c < 1.0f)) {
      return "allpass coefficients must lie strictly between -1 and 1";
    }
  }
  // shapeCoef1 holds its weight minus 1, so -3 to 1 here is the same range of weights, -2 to 2, as
  // for shapeCoef2.
  if (!(r.shapeCoef1 >= -3.0f && r.shapeCoef1 <= 1.0f && r.shapeCoef2 >= -2.0f && r.shapeCoef2 <= 2.0f)) {
    return "noise-shaping weights must lie between -2 and 2";
  }
  if (r.quantum < 1 || r.quantum > 65536) {
    return "quantum must lie between 1 and 65536";
  }
  return {};
}

float wordFloat(const uint32_t* words, int index) {
  float v;
  // memcpy moves the bits without breaking the aliasing rules that a pointer cast would.
  std::memcpy(&v, words + index, sizeof v);
  return v;
}

void setWordFloat(uint32_t* words, int index, float value) { std::memcpy(words + index, &value, sizeof value); }

double wordDouble(const uint32_t* words, int index) {
  double v;
  // A double covers the words index and index + 1, and need not be aligned to 8 bytes.
  std::memcpy(&v, words + index, sizeof v);
  return v;
}

void setWordDouble(uint32_t* words, int index, double value) { std::memcpy(words + index, &value, sizeof value); }

namespace {

struct Derived {
  float threshold;
  float release;
  int32_t lookahead;
  int32_t sumShift;
  float outputGain;
  float meterDecay;
};

Derived derive(const LimiterSettings& s) {
  Derived d;
  // Decibels to linear amplitude: -1 dBFS gives about 0.891.
  d.threshold = static_cast<float>(std::pow(10.0, s.thresholdDb / 20.0));
  const double releaseFrames = s.releaseMs * s.sampleRate / 1000.0;
  // Per-frame factor that falls to 1/e over the release time: 50 ms at 48000 Hz is 2400 frames,
  // giving exp(-1/2400), about 0.99958. A release of 0 would divide by zero, so it gets factor 0.
  d.release = releaseFrames > 0.0 ? static_cast<float>(std::exp(-1.0 / releaseFrames)) : 0.0f;
  d.lookahead = lookaheadFrames(s);
  d.sumShift = unityShift(s.rampLength, s.flatLength);
  // Gains travel negated: a negative output gain keeps the polarity.
  d.outputGain = static_cast<float>(-std::pow(10.0, s.outputGainDb / 20.0));
  // The fall per second is spread over the frames: at 20 dB/s and 48000 Hz, 48000 factors multiply
  // to 0.1.
  d.meterDecay = static_cast<float>(std::pow(10.0, -s.meterFallDbPerSecond / 20.0 / s.sampleRate));
  return d;
}

}  // namespace

ChCoefBlock makeChCoefs(const LimiterSettings& s, EntryPoint entry) {
  const Derived d = derive(s);
  // Starts from all zeros, so a word not set below reads as 0.
  ChCoefBlock c{};
  setWordFloat(c.data(), kChCoefThreshold, d.threshold);
  setWordFloat(c.data(), kChCoefRelease, d.release);
  c[kChCoefRingSize] = static_cast<uint32_t>(requiredRingSize(entry, d.lookahead, s.rampLength, s.flatLength));
  c[kChCoefRampLength] = static_cast<uint32_t>(s.rampLength);
  c[kChCoefFlatLength] = static_cast<uint32_t>(s.flatLength);
  c[kChCoefSumShift] = static_cast<uint32_t>(d.sumShift);
  c[kChCoefLookahead] = static_cast<uint32_t>(d.lookahead);
  setWordFloat(c.data(), kChCoefOutputGain, d.outputGain);
  c[kChCoefGainExponent] = 0;
  setWordFloat(c.data(), kChCoefMeterDecay, d.meterDecay);
  return c;
}

NqsCoefBlock makeNqsCoefs(const LimiterSettings& s, const RequantiserSettings& r) {
  const Derived d = derive(s);
  NqsCoefBlock c{};
  // Both channels get the same input gain, and further down the same output gain.
  setWordFloat(c.data(), kNqsCoefInputGain0, r.inputGain);
  setWordFloat(c.data(), kNqsCoefInputGain1, r.inputGain);
  setWordFloat(c.data(), kNqsCoefAllpassCoef1, r.allpassCoefs[0]);
  setWordFloat(c.data(), kNqsCoefAllpassCoef2, r.allpassCoefs[1]);
  setWordFloat(c.data(), kNqsCoefAllpassCoef3, r.allpassCoefs[2]);
  setWordFloat(c.data(), kNqsCoefThreshold, d.threshold);
  setWordFloat(c.data(), kNqsCoefRelease, d.release);
  c[kNqsCoefRingSize] =
      static_cast<uint32_t>(requiredRingSize(EntryPoint::Nqs, d.lookahead, s.rampLength, s.flatLength));
  c[kNqsCoefRampLength] = static_cast<uint32_t>(s.rampLength);
  c[kNqsCoefFlatLength] = static_cast<uint32_t>(s.flatLength);
  c[kNqsCoefSumShift] = static_cast<uint32_t>(d.sumShift);
  c[kNqsCoefLookahead] = static_cast<uint32_t>(d.lookahead);
  setWordFloat(c.data(), kNqsCoefOutputGain0, d.outputGain);
  setWordFloat(c.data(), kNqsCoefOutputGain1, d.outputGain);
  c[kNqsCoefGainExponent] = 0;
  setWordFloat(c.data(), kNqsCoefMeterDecay, d.meterDecay);
  c[kNqsCoefDitherMode] = static_cast<uint32_t>(r.ditherMode);
  setWordFloat(c.data(), kNqsCoefPatternStep, r.patternStep);
  setWordFloat(c.data(), kNqsCoefShapeCoef2, r.shapeCoef2);
  setWordFloat(c.data(), kNqsCoefShapeCoef1, r.shapeCoef1);
  c[kNqsCoefQuantum] = static_cast<uint32_t>(r.quantum);
  c[kNqsCoefDitherAmplitude] = static_cast<uint32_t>(r.ditherAmplitude);
  // The cast keeps the bit pattern, so the default -1 becomes a mask with all 32 bits set.
  c[kNqsCoefOutputMask] = static_cast<uint32_t>(r.outputMask);
  return c;
}

}  // namespace orvhost
