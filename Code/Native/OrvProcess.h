// cOrvProcess: the per-call processing object of OrvNQSproc.
//
// OrvInitCoefsAndStates loads it from the host's NQSCoefStruct, NQSStateStruct
// and ExternStruct; the frame loops (OrvRequantisingLimiter.h) drive its
// stages frame by frame; OrvUpdateMeters and OrvStoreStates finish the call.
// It owns nothing: ring and errorHistory point into host memory.
//
// Every arithmetic step is one operation rounded to its declared type and is
// written as its own statement, so that builds whose arithmetic runs on the
// x87 unit round each step as the SSE builds do.
//
// Glossary: in0/in1 input samples at the 24-bit scale (the delayed samples
// after the output stage), gained0/gained1 the detector's gained samples,
// peak the detector peak (the smoothed negated gain after OrvSideChain),
// out0/out1 output-stage values, q0/q1 requantised 24-bit values.
#pragma once

#include <cmath>
#include <cstdint>

#include "OrvConversions.h"
#include "OrvGainComputer.h"
#include "OrvInterface.h"
#include "OrvMemory.h"
#include "OrvMeters.h"
#include "OrvRequantiserSteps.h"

namespace orv {

// Which state words a call may have changed besides the meters. Words that
// no step changed are not rewritten, so they keep their exact bits (a value
// that passed through an x87 register would lose a signalling NaN's payload).
struct ProcessedPath {
  bool framesRan = false;  // a frame loop ran at least one frame
  bool twoChannels = false;
  bool allpass = false;  // the allpass detector ran
};

// Elements of allpassState: previous input and output of each section,
// channel 0 and channel 1 side by side, sections 1 to 3.
constexpr int kAllpassSectionsPerChannel = 3;

// The two template arguments select nothing; cOrvProcess<2,1> is the
// only instance.
template <long kFirst, long kSecond>
class cOrvProcess {
 public:
  int32_t doublingStep;  // scratch of the look-ahead window
  float* ring;
  int32_t* ringInt;  // the same ring as int32 cells
  double dither1;    // scratch: the frame's random dither values
  double dither2;
  float toFixed;
  double fromFixed;
  double* errorHistory;  // 8 doubles
  double blockDecay;
  float inputGain0;
  float inputGain1;
  float allpassCoef1;
  float allpassCoef2;
  float allpassCoef3;
  float threshold;
  float release;
  float effectiveOutputGain0;
  float effectiveOutputGain1;
  int32_t ditherMode;
  float patternStep;
  double shapeCoef2;
  double shapeCoef1PlusOne;
  double roundOffset;
  double ditherFactor;
  int32_t outputMask;
  // State members, in the order of NQSStateStruct (no member for words 17, 19).
  int32_t ringPos;
  int32_t historyPos;
  float allpassState[12];
  double releaseState;
  int32_t sumPrev2;
  int32_t sumPrev1;
  float gainMeter;
  float levelIn0;
  float holdIn0;
  float levelIn1;
  float holdIn1;
  float patternRamp;
  float patternSign;
  int32_t ditherSeed;
  float levelOut0;
  float holdOut0;
  float levelOut1;
  float holdOut1;
  // Ring geometry.
  int32_t ringSize;
  int32_t rampLength;
  int32_t flatLength;
  int32_t sumShift;
  int32_t lookahead;
  // Block peaks.
  double peakIn0;
  double peakIn1;
  double peakOut0;
  double peakOut1;

  // Loads every member but the scratch members. Reads no ring cell and no
  // error-history entry.
  ORV_INLINE void OrvInitCoefsAndStates(const float* coefs, const float* states, const ExternStruct* ext,
                                        const long& frames) {
    const float framesFloat = static_cast<float>(frames);
    toFixed = 2147483648.0f;
    fromFixed = 1.0 / 2147483648.0;
    peakIn0 = 0.0;
    peakIn1 = 0.0;
    peakOut0 = 0.0;
    peakOut1 = 0.0;

    inputGain0 = load<float>(coefs, kNqsCoefInputGain0);
    inputGain1 = load<float>(coefs, kNqsCoefInputGain1);
    allpassCoef1 = load<float>(coefs, kNqsCoefAllpassCoef1);
    allpassCoef2 = load<float>(coefs, kNqsCoefAllpassCoef2);
    allpassCoef3 = load<float>(coefs, kNqsCoefAllpassCoef3);
    threshold = load<float>(coefs, kNqsCoefThreshold);
    release = load<float>(coefs, kNqsCoefRelease);
    ringSize = load<int32_t>(coefs, kNqsCoefRingSize);
    rampLength = load<int32_t>(coefs, kNqsCoefRampLength);
    flatLength = load<int32_t>(coefs, kNqsCoefFlatLength);
    sumShift = load<int32_t>(coefs, kNqsCoefSumShift);
    lookahead = load<int32_t>(coefs, kNqsCoefLookahead);

    const float factor = powerOfTwoFactor(load<int32_t>(coefs, kNqsCoefGainExponent));
    const float gain0 = load<float>(coefs, kNqsCoefOutputGain0) * factor;
    const float gain1 = load<float>(coefs, kNqsCoefOutputGain1) * factor;
    effectiveOutputGain0 = gain0;
    effectiveOutputGain1 = gain1;

    const double decayBase = static_cast<double>(load<float>(coefs, kNqsCoefMeterDecay));
    const double decay = std::pow(decayBase, static_cast<double>(framesFloat));
    blockDecay = decay;

    ditherMode = load<int32_t>(coefs, kNqsCoefDitherMode);
    patternStep = load<float>(coefs, kNqsCoefPatternStep);
    shapeCoef2 = static_cast<double>(load<float>(coefs, kNqsCoefShapeCoef2));
    const double shape1 = static_cast<double>(load<float>(coefs, kNqsCoefShapeCoef1));
    const double shape1PlusOne = shape1 + 1.0;
    shapeCoef1PlusOne = shape1PlusOne;
    const double quantum = static_cast<double>(load<int32_t>(coefs, kNqsCoefQuantum));
    const double offset = quantum * 0.5;
    roundOffset = offset;
    double factorOfDither = static_cast<double>(load<int32_t>(coefs, kNqsCoefDitherAmplitude));
    if (ditherMode == 0) {
      // Just below 2^-32, so that a full-scale draw stays under half the amplitude.
      const double scaled = factorOfDither * 2.3283064365385e-10;
      factorOfDither = scaled;
    }
    ditherFactor = factorOfDither;
    outputMask = load<int32_t>(coefs, kNqsCoefOutputMask);

    ringPos = load<int32_t>(states, kNqsStateRingPos);
    historyPos = load<int32_t>(states, kNqsStateHistoryPos);
    for (int i = 0; i < 12; ++i) {
      allpassState[i] = load<float>(states, kNqsStateAllpassState + i);
    }
    releaseState = loadDoubleAtWord(states, kNqsStateReleaseState);
    sumPrev2 = load<int32_t>(states, kNqsStateSumPrev2);
    sumPrev1 = load<int32_t>(states, kNqsStateSumPrev1);
    gainMeter = load<float>(states, kNqsStateGainMeter);
    levelIn0 = load<float>(states, kNqsStateLevelIn0);
    holdIn0 = load<float>(states, kNqsStateHoldIn0);
    levelIn1 = load<float>(states, kNqsStateLevelIn1);
    holdIn1 = load<float>(states, kNqsStateHoldIn1);
    patternRamp = load<float>(states, kNqsStatePatternRamp);
    patternSign = load<float>(states, kNqsStatePatternSign);
    ditherSeed = load<int32_t>(states, kNqsStateDitherSeed);
    levelOut0 = load<float>(states, kNqsStateLevelOut0);
    holdOut0 = load<float>(states, kNqsStateHoldOut0);
    levelOut1 = load<float>(states, kNqsStateLevelOut1);
    holdOut1 = load<float>(states, kNqsStateHoldOut1);

    ring = static_cast<float*>(ext->ring);
    ringInt = static_cast<int32_t*>(ext->ring);
    errorHistory = ext->errorHistory;
  }

  // Writes the state members back. Words 17 and 19 are never written; words
  // whose members no step of this call changed are left as the host wrote
  // them, which is the value the loader read.
  ORV_INLINE void OrvStoreStates(float* states, const ProcessedPath& path) const {
    store<int32_t>(states, kNqsStateRingPos, ringPos);
    store<int32_t>(states, kNqsStateHistoryPos, historyPos);
    store<int32_t>(states, kNqsStateSumPrev2, sumPrev2);
    store<int32_t>(states, kNqsStateSumPrev1, sumPrev1);
    store<int32_t>(states, kNqsStateDitherSeed, ditherSeed);
    if (path.framesRan) {
      storeDoubleAtWord(states, kNqsStateReleaseState, releaseState);
      store<float>(states, kNqsStateGainMeter, gainMeter);
      if (path.allpass) {
        const int channelsRun = path.twoChannels ? 2 : 1;
        for (int section = 0; section < kAllpassSectionsPerChannel; ++section) {
          for (int channel = 0; channel < channelsRun; ++channel) {
            const int element = 4 * section + 2 * channel;
            store<float>(states, kNqsStateAllpassState + element, allpassState[element]);
            store<float>(states, kNqsStateAllpassState + element + 1, allpassState[element + 1]);
          }
        }
      }
      if (ditherMode != 0) {
        store<float>(states, kNqsStatePatternRamp, patternRamp);
        store<float>(states, kNqsStatePatternSign, patternSign);
      }
    }
    store<float>(states, kNqsStateLevelIn0, levelIn0);
    store<float>(states, kNqsStateHoldIn0, holdIn0);
    store<float>(states, kNqsStateLevelOut0, levelOut0);
    store<float>(states, kNqsStateHoldOut0, holdOut0);
    if (path.twoChannels) {
      store<float>(states, kNqsStateLevelIn1, levelIn1);
      store<float>(states, kNqsStateHoldIn1, holdIn1);
      store<float>(states, kNqsStateLevelOut1, levelOut1);
      store<float>(states, kNqsStateHoldOut1, holdOut1);
    }
  }

  // Input stage: the gained samples feed the detector only.
  ORV_INLINE void OrvStereoIn(float& peak, float& gained0, float& gained1, float& in0, float& in1) const {
    gained0 = in0 * inputGain0;
    gained1 = in1 * inputGain1;
    const float magnitude0 = magnitude(gained0);
    const float magnitude1 = magnitude(gained1);
    peak = magnitude0;
    if (magnitude1 > magnitude0) {
      peak = magnitude1;
    }
  }

  ORV_INLINE void OrvMonoIn(float& peak, float& gained, float& in) const {
    gained = in * inputGain0;
    peak = magnitude(gained);
  }

  // Three first-order allpass sections per channel, each fed the channel's
  // gained sample; their output magnitudes join the peak in element order.
  ORV_INLINE void OrvStereoAllpass(float& peak, float& gained0, float& gained1) {
    const float coefficients[3] = {allpassCoef1, allpassCoef2, allpassCoef3};
    float r = peak;
    for (int section = 0; section < kAllpassSectionsPerChannel; ++section) {
      joinPeak(r, runAllpassSection(4 * section, gained0, coefficients[section]));
      joinPeak(r, runAllpassSection(4 * section + 2, gained1, coefficients[section]));
    }
    peak = r;
  }

  ORV_INLINE void OrvMonoAllpass(float& peak, float& gained) {
    const float coefficients[3] = {allpassCoef1, allpassCoef2, allpassCoef3};
    float r = peak;
    for (int section = 0; section < kAllpassSectionsPerChannel; ++section) {
      joinPeak(r, runAllpassSection(4 * section, gained, coefficients[section]));
    }
    peak = r;
  }

  // The gain computer shared with OrvCHSproc and OrvCHMproc.
  ORV_INLINE void OrvSideChain(float& peak) { peak = computeGain(*this, peak); }

  // Output stage: both channels' samples through their delay lines, then
  // (effectiveOutputGain * gain) * delayed sample.
  ORV_INLINE void OrvStereoOut(float gain, float& in0, float& in1, double& out0, double& out1) {
    const uint32_t size = static_cast<uint32_t>(ringSize);
    const uint32_t delay = static_cast<uint32_t>(lookahead);
    uint32_t p = static_cast<uint32_t>(ringPos);
    store<float>(ring, static_cast<int32_t>(p), in0);
    p = advance(p, delay, size);
    in0 = load<float>(ring, static_cast<int32_t>(p));
    store<float>(ring, static_cast<int32_t>(p), in1);
    p = advance(p, delay, size);
    in1 = load<float>(ring, static_cast<int32_t>(p));
    ringPos = static_cast<int32_t>(p);
    const float gain0 = effectiveOutputGain0 * gain;
    const float product0 = gain0 * in0;
    out0 = static_cast<double>(product0);
    const float gain1 = effectiveOutputGain1 * gain;
    const float product1 = gain1 * in1;
    out1 = static_cast<double>(product1);
  }

  // Channel 0 alone; the cursor steps over channel 1's delay line untouched.
  ORV_INLINE void OrvMonoOut(float gain, float& in, double& out) {
    const uint32_t size = static_cast<uint32_t>(ringSize);
    const uint32_t delay = static_cast<uint32_t>(lookahead);
    uint32_t p = static_cast<uint32_t>(ringPos);
    store<float>(ring, static_cast<int32_t>(p), in);
    p = advance(p, delay, size);
    in = load<float>(ring, static_cast<int32_t>(p));
    p = advance(p, delay, size);
    ringPos = static_cast<int32_t>(p);
    const float gain0 = effectiveOutputGain0 * gain;
    const float product0 = gain0 * in;
    out = static_cast<double>(product0);
  }

  // Requantiser: dither, error feedback, rounding onto the 24-bit grid.
  // Random dither gives channel 0 the sum of the two draws and channel 1
  // their difference; the fed-back error keeps the random dither (reference
  // = value on entry) but not the pattern dither (reference = dithered value).
  ORV_INLINE void OrvStereoNQS(double& x0, double& x1, long& q0, long& q1) {
    double ref0 = x0;
    double ref1 = x1;
    if (ditherMode == 0) {
      drawRandomDither();
      const double dithered0 = x0 + dither1;
      x0 = dithered0 + dither2;
      const double dithered1 = x1 + dither1;
      x1 = dithered1 - dither2;
    } else {
      float sum = 0.0f;
      float difference = 0.0f;
      stepPattern(sum, difference);
      const double pattern0 = static_cast<double>(sum) * ditherFactor;
      x0 = pattern0 + x0;
      const double pattern1 = static_cast<double>(difference) * ditherFactor;
      x1 = pattern1 + x1;
      ref0 = x0;
      ref1 = x1;
    }
    q0 = requantiseChannel(x0, ref0, 0u);
    x0 = static_cast<double>(q0);
    q1 = requantiseChannel(x1, ref1, 4u);
    x1 = static_cast<double>(q1);
    historyPos = historySlot(historyPos, 1u);
  }

  ORV_INLINE void OrvMonoNQS(double& x0, long& q0) {
    double ref0 = x0;
    if (ditherMode == 0) {
      drawRandomDither();
      const double dithered0 = x0 + dither1;
      x0 = dithered0 + dither2;
    } else {
      float sum = 0.0f;
      float difference = 0.0f;
      stepPattern(sum, difference);
      const double pattern0 = static_cast<double>(sum) * ditherFactor;
      x0 = pattern0 + x0;
      ref0 = x0;
    }
    q0 = requantiseChannel(x0, ref0, 0u);
    x0 = static_cast<double>(q0);
    historyPos = historySlot(historyPos, 1u);
  }

  // The level/hold rule on the normalised block peaks; the input meters
  // read the delayed input times the negated input gain.
  ORV_INLINE void OrvUpdateMeters(bool twoChannels) {
    const float negatedGain0 = 0.0f - inputGain0;
    const double blockIn0 = static_cast<double>(negatedGain0) * peakIn0;
    updateMeter(levelIn0, holdIn0, blockIn0, blockDecay);
    if (twoChannels) {
      const float negatedGain1 = 0.0f - inputGain1;
      const double blockIn1 = static_cast<double>(negatedGain1) * peakIn1;
      updateMeter(levelIn1, holdIn1, blockIn1, blockDecay);
    }
    updateMeter(levelOut0, holdOut0, peakOut0, blockDecay);
    if (twoChannels) {
      updateMeter(levelOut1, holdOut1, peakOut1, blockDecay);
    }
  }

 private:
  // y = ((g - yPrev) * a) + xPrev on the section whose previous input is
  // allpassState[element] and previous output allpassState[element + 1].
  ORV_INLINE float runAllpassSection(int element, float g, float a) {
    const float difference = g - allpassState[element + 1];
    const float scaled = difference * a;
    const float y = scaled + allpassState[element];
    allpassState[element] = g;
    allpassState[element + 1] = y;
    return y;
  }

  ORV_INLINE static void joinPeak(float& peak, float y) {
    const float m = magnitude(y);
    if (m > peak) {
      peak = m;
    }
  }

  // Two generator steps per frame, on one channel as on two.
  ORV_INLINE void drawRandomDither() {
    const uint32_t a = nextDitherValue(static_cast<uint32_t>(ditherSeed));
    const uint32_t b = nextDitherValue(a);
    ditherSeed = static_cast<int32_t>(b);
    const double draw1 = static_cast<double>(static_cast<int32_t>(a)) * ditherFactor;
    const double draw2 = static_cast<double>(static_cast<int32_t>(b)) * ditherFactor;
    dither1 = draw1;
    dither2 = draw2;
  }

  // The ramp steps down by patternStep and restarts at patternStep once it
  // would exceed it in magnitude; the sign term alternates every frame.
  ORV_INLINE void stepPattern(float& sum, float& difference) {
    float r = patternRamp - patternStep;
    if (magnitude(r) > magnitude(patternStep)) {
      r = patternStep;
    }
    patternRamp = r;
    const float s = 0.0f - patternSign;
    patternSign = s;
    sum = r + s;
    difference = r - s;
  }

  // Error feedback, rounding, saturation and mask for the channel whose
  // history slots start `firstSlot` after historyPos.
  ORV_INLINE int32_t requantiseChannel(double x, double ref, uint32_t firstSlot) {
    const double twoBack = load<double>(errorHistory, historySlot(historyPos, firstSlot));
    const double weighted2 = twoBack * shapeCoef2;
    const double shaped2 = x - weighted2;
    const double oneBack = load<double>(errorHistory, historySlot(historyPos, firstSlot + 1u));
    const double weighted1 = oneBack * shapeCoef1PlusOne;
    const double shaped1 = shaped2 - weighted1;
    const double offset = shaped1 + roundOffset;
    const int32_t q = floorToInt24(offset) & outputMask;
    const double written = static_cast<double>(q);
    const double error = written - ref;
    store<double>(errorHistory, historySlot(historyPos, firstSlot + 2u), error);
    return q;
  }
};

}  // namespace orv
