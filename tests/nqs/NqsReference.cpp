/*
 * Computes one call of the processing step by step, so that results can be compared bit for bit in
 * either rounding mode. The entry point picks the number type, and a Model then copies
 * coefficients and states in, runs the frames and writes the states back. In each frame the input
 * is brought to the 24-bit scale, a peak detector feeds a smoothed gain, the delayed input is
 * multiplied by that gain, and a noise-shaping requantiser produces the output. Gain smoothing and
 * audio delay share one ring and one cursor, so their order within a frame is fixed. Ring and
 * error history are changed in place, while the other state lives in the Model until store().
 */
#include "NqsReference.h"

#include <cmath>

#include "OrvTestBits.h"

namespace orvtest {
namespace {

// A double whose every arithmetic step is rounded as on the x87 unit:
// in the unit's precision first, then to double on the store.
struct X87Double {
  double v = 0.0;
  X87Double() = default;
  explicit X87Double(double d) : v(d) {}
  explicit operator double() const { return v; }
  friend X87Double operator+(X87Double a, X87Double b) {
    // The second rounding needs a long double wider than double; where the two have the same
    // width, these operators give the same results as plain double.
    return X87Double(static_cast<double>(static_cast<long double>(a.v) + static_cast<long double>(b.v)));
  }
  friend X87Double operator-(X87Double a, X87Double b) {
    return X87Double(static_cast<double>(static_cast<long double>(a.v) - static_cast<long double>(b.v)));
  }
  friend X87Double operator*(X87Double a, X87Double b) {
    return X87Double(static_cast<double>(static_cast<long double>(a.v) * static_cast<long double>(b.v)));
  }
  friend X87Double operator/(X87Double a, X87Double b) {
    return X87Double(static_cast<double>(static_cast<long double>(a.v) / static_cast<long double>(b.v)));
  }
  friend bool operator>(X87Double a, X87Double b) { return a.v > b.v; }
  // Conversions run on the x87 unit too, which the MXCSR modes do not reach.
  // (volatile keeps the compiler from shortening the conversion to an SSE one)
  explicit operator float() const {
    const volatile long double wide = v;
    return static_cast<float>(wide);
  }
};

// For plain double this conversion runs under the caller's MXCSR, so a denormal float may become
// zero here.
template <class Real>
Real widen(float f) {
  return static_cast<Real>(f);
}

// Each float fits a double exactly, so nothing is rounded. The detour keeps a denormal input alive
// even when the MXCSR modes would flush it.
template <>
X87Double widen<X87Double>(float f) {
  const volatile long double wide = f;
  return X87Double(static_cast<double>(wide));
}

// The stride counts samples of T, not bytes: with int16_t, stride 2 and k 3 the offset is 2 * 3 *
// 2 = 12 bytes.
template <class T>
T sample(const ChannelStruct& channel, int32_t k) {
  return loadAt<T>(channel.data, sizeof(T) * k * channel.stride);
}

template <class T>
void setSample(const ChannelStruct& channel, int32_t k, T value) {
  storeAt(channel.data, sizeof(T) * k * channel.stride, value);
}

// Real carries only the steps done in double; steps written in float stay float for both types.
// Changing the type or grouping of an expression changes its rounding, and with it the bits
// compared by the tests.
template <class Real>
class Model {
 public:
  Model(const void* coefs, const void* states, const ExternStruct* ext, int32_t frames) {
    inputGain[0] = wordAt<float>(coefs, kNqsCoefInputGain0);
    inputGain[1] = wordAt<float>(coefs, kNqsCoefInputGain1);
    allpassCoef[0] = wordAt<float>(coefs, kNqsCoefAllpassCoef1);
    allpassCoef[1] = wordAt<float>(coefs, kNqsCoefAllpassCoef2);
    allpassCoef[2] = wordAt<float>(coefs, kNqsCoefAllpassCoef3);
    threshold = wordAt<float>(coefs, kNqsCoefThreshold);
    release = wordAt<float>(coefs, kNqsCoefRelease);
    ringSize = wordAt<int32_t>(coefs, kNqsCoefRingSize);
    rampLength = wordAt<int32_t>(coefs, kNqsCoefRampLength);
    flatLength = wordAt<int32_t>(coefs, kNqsCoefFlatLength);
    sumShift = wordAt<int32_t>(coefs, kNqsCoefSumShift);
    lookahead = wordAt<int32_t>(coefs, kNqsCoefLookahead);
    // Only the low five bits count, as in a 32-bit shift. Exponent 3 gives S = 8, while 31 sets
    // the sign bit and gives S = -2147483648.
    const int32_t k = wordAt<int32_t>(coefs, kNqsCoefGainExponent) & 31;
    const float S = static_cast<float>(static_cast<int32_t>(static_cast<uint32_t>(1) << k));
    effectiveOutputGain[0] = wordAt<float>(coefs, kNqsCoefOutputGain0) * S;
    effectiveOutputGain[1] = wordAt<float>(coefs, kNqsCoefOutputGain1) * S;
    const float F = static_cast<float>(frames);
    // The meters are updated once per block, so the per-frame decay is raised to the block length:
    // 0.5 over 4 frames gives 0.0625.
    blockDecay = Real(std::pow(static_cast<double>(wordAt<float>(coefs, kNqsCoefMeterDecay)), static_cast<double>(F)));
    ditherMode = wordAt<int32_t>(coefs, kNqsCoefDitherMode);
    patternStep = wordAt<float>(coefs, kNqsCoefPatternStep);
    shapeCoef2 = widen<Real>(wordAt<float>(coefs, kNqsCoefShapeCoef2));
    shapeCoef1PlusOne = widen<Real>(wordAt<float>(coefs, kNqsCoefShapeCoef1)) + Real(1.0);
    roundOffset = Real(static_cast<double>(wordAt<int32_t>(coefs, kNqsCoefQuantum))) * Real(0.5);
    ditherFactor = Real(static_cast<double>(wordAt<int32_t>(coefs, kNqsCoefDitherAmplitude)));
    if (ditherMode == 0) {
      // The factor is close to 2^-32, which brings a full-range int32 down to about -0.5..0.5
      // before the amplitude applies. Pattern mode uses the amplitude unscaled.
      ditherFactor = ditherFactor * Real(2.3283064365385e-10);
    }
    outputMask = wordAt<int32_t>(coefs, kNqsCoefOutputMask);

    ringPos = wordAt<int32_t>(states, kNqsStateRingPos);
    historyPos = wordAt<int32_t>(states, kNqsStateHistoryPos);
    for (int i = 0; i < 12; ++i) {
      allpassState[i] = wordAt<float>(states, kNqsStateAllpassState + i);
    }
    releaseState = Real(wordAt<double>(states, kNqsStateReleaseState));
    sumPrev2 = wordAt<int32_t>(states, kNqsStateSumPrev2);
    sumPrev1 = wordAt<int32_t>(states, kNqsStateSumPrev1);
    gainMeter = wordAt<float>(states, kNqsStateGainMeter);
    levelIn[0] = wordAt<float>(states, kNqsStateLevelIn0);
    holdIn[0] = wordAt<float>(states, kNqsStateHoldIn0);
    levelIn[1] = wordAt<float>(states, kNqsStateLevelIn1);
    holdIn[1] = wordAt<float>(states, kNqsStateHoldIn1);
    patternRamp = wordAt<float>(states, kNqsStatePatternRamp);
    patternSign = wordAt<float>(states, kNqsStatePatternSign);
    ditherSeed = wordAt<int32_t>(states, kNqsStateDitherSeed);
    levelOut[0] = wordAt<float>(states, kNqsStateLevelOut0);
    holdOut[0] = wordAt<float>(states, kNqsStateHoldOut0);
    levelOut[1] = wordAt<float>(states, kNqsStateLevelOut1);
    holdOut[1] = wordAt<float>(states, kNqsStateHoldOut1);

    ring = static_cast<unsigned char*>(ext->ring);
    errorHistory = ext->errorHistory;
  }

  // Must mirror the constructor's state list: a field loaded there but left out here would not
  // carry over to the next call.
  void store(void* states) const {
    setWordAt(states, kNqsStateRingPos, ringPos);
    setWordAt(states, kNqsStateHistoryPos, historyPos);
    for (int i = 0; i < 12; ++i) {
      setWordAt(states, kNqsStateAllpassState + i, allpassState[i]);
    }
    setWordAt(states, kNqsStateReleaseState, static_cast<double>(releaseState));
    setWordAt(states, kNqsStateSumPrev2, sumPrev2);
    setWordAt(states, kNqsStateSumPrev1, sumPrev1);
    setWordAt(states, kNqsStateGainMeter, gainMeter);
    setWordAt(states, kNqsStateLevelIn0, levelIn[0]);
    setWordAt(states, kNqsStateHoldIn0, holdIn[0]);
    setWordAt(states, kNqsStateLevelIn1, levelIn[1]);
    setWordAt(states, kNqsStateHoldIn1, holdIn[1]);
    setWordAt(states, kNqsStatePatternRamp, patternRamp);
    setWordAt(states, kNqsStatePatternSign, patternSign);
    setWordAt(states, kNqsStateDitherSeed, ditherSeed);
    setWordAt(states, kNqsStateLevelOut0, levelOut[0]);
    setWordAt(states, kNqsStateHoldOut0, holdOut[0]);
    setWordAt(states, kNqsStateLevelOut1, levelOut[1]);
    setWordAt(states, kNqsStateHoldOut1, holdOut[1]);
  }

  // The refusal of a ring geometry that would let the cursor leave the ring.
  bool ringIsSafe() const {
    if (ringSize < 1 || ringPos < 0 || ringPos >= ringSize) return false;
    if (rampLength < 0 || rampLength > ringSize || flatLength < 0 || flatLength > ringSize) return false;
    if (lookahead < 0 || lookahead > ringSize) return false;
    return lookahead < 2 || lookahead <= (1 << 30);
  }

  // Channel 0's input format decides how both channels are read and written: 3 is int16, 1 is
  // float. With another format or a refused geometry no frame runs and the peaks stay zero, but
  // the meters still decay.
  void run(const BufferStruct* input, int32_t channels, int32_t frames, const BufferStruct* output) {
    const bool two = channels != 1;
    const int32_t format = input->channel[0].format;
    if ((format == 3 || format == 1) && ringIsSafe()) {
      // Scales the member itself to the 24-bit range, so run() may be called only once per Model.
      threshold = threshold * 8388608.0f;
      const bool allpass = allpassCoef[0] != 0.0f;
      for (int32_t k = 0; k < frames; ++k) {
        frame(input, output, k, two, format == 3, allpass);
      }
      if (two && format == 3) {
        // Two-channel int16 divides by 8388607 where the other cases multiply by 2^-23. A sample
        // of -32768 has magnitude 8388608 and so reads slightly above 1.0 here, but exactly 1.0 on
        // one channel.
        peakIn[0] = peakIn[0] / Real(8388607.0);
        peakIn[1] = peakIn[1] / Real(8388607.0);
        peakOut[0] = peakOut[0] * Real(0x1p-15);
        peakOut[1] = peakOut[1] * Real(0x1p-15);
      } else if (two) {
        peakIn[0] = peakIn[0] * Real(0x1p-23);
        peakIn[1] = peakIn[1] * Real(0x1p-23);
      } else if (format == 3) {
        peakIn[0] = peakIn[0] * Real(0x1p-23);
        peakOut[0] = peakOut[0] * Real(0x1p-15);
      } else {
        // Float output is already at unit scale when its peak is taken, so only the input peak is
        // scaled.
        peakIn[0] = peakIn[0] * Real(0x1p-23);
      }
    }
    for (int c = 0; c < (two ? 2 : 1); ++c) {
      // The input meter takes the negated gain, so an input gain of -1 gives a positive level.
      const float negated = 0.0f - inputGain[c];
      meter(levelIn[c], holdIn[c], widen<Real>(negated) * peakIn[c]);
    }
    for (int c = 0; c < (two ? 2 : 1); ++c) {
      meter(levelOut[c], holdOut[c], peakOut[c]);
    }
  }

 private:
  float ringFloat(int32_t p) const { return wordAt<float>(ring, p); }
  void setRingFloat(int32_t p, float v) { setWordAt(ring, p, v); }
  int32_t ringInt(int32_t p) const { return wordAt<int32_t>(ring, p); }
  void setRingInt(int32_t p, int32_t v) { setWordAt(ring, p, v); }
  // The 64-bit sum cannot overflow for large rings. In a ring of 44, position 40 plus step 16
  // gives 56 - 44 = 12.
  int32_t wrap(int32_t p, int32_t step) const {
    const int64_t sum = static_cast<int64_t>(p) + step;
    return static_cast<int32_t>(sum >= ringSize ? sum - ringSize : sum);
  }

  void frame(const BufferStruct* input, const BufferStruct* output, int32_t k, bool two, bool int16, bool allpass) {
    const int channels = two ? 2 : 1;
    float in[2] = {0.0f, 0.0f};
    for (int c = 0; c < channels; ++c) {
      if (int16) {
        // Both formats meet at the 24-bit scale: int16 16384 and float 0.5 both become 4194304.
        in[c] = static_cast<float>(static_cast<int32_t>(sample<int16_t>(input->channel[c], k)) * 256);
      } else {
        in[c] = sample<float>(input->channel[c], k) * 8388608.0f;
      }
    }

    float gained[2] = {in[0] * inputGain[0], in[1] * inputGain[1]};
    float peak = std::fabs(gained[0]);
    if (two && std::fabs(gained[1]) > peak) {
      peak = std::fabs(gained[1]);
    }
    if (allpass) {
      // The three sections run side by side: each takes the same gained sample, not the previous
      // section's output. Their results only raise the detector peak and never enter the audio.
      // State is four floats per section, input then output for each channel, so section 1,
      // channel 1 uses entries 6 and 7.
      for (int section = 0; section < 3; ++section) {
        for (int c = 0; c < channels; ++c) {
          float& xPrev = allpassState[4 * section + 2 * c];
          float& yPrev = allpassState[4 * section + 2 * c + 1];
          const float y = ((gained[c] - yPrev) * allpassCoef[section]) + xPrev;
          xPrev = gained[c];
          yPrev = y;
          if (std::fabs(y) > peak) {
            peak = std::fabs(y);
          }
        }
      }
    }

    // Must come before the delay below, because it moves ringPos past the gain part of the ring.
    const float gain = gainComputer(peak);

    // Channel 0 is read from a slot before channel 1 is written to it, so the two delay lines can
    // lie end to end. One channel still takes the second step, which keeps the cursor's path the
    // same. With look-ahead 0 the sample just written is read straight back.
    setRingFloat(ringPos, in[0]);
    ringPos = wrap(ringPos, lookahead);
    in[0] = ringFloat(ringPos);
    if (two) {
      setRingFloat(ringPos, in[1]);
    }
    ringPos = wrap(ringPos, lookahead);
    if (two) {
      in[1] = ringFloat(ringPos);
    }
    Real x[2] = {Real(0.0), Real(0.0)};
    for (int c = 0; c < channels; ++c) {
      x[c] = widen<Real>((effectiveOutputGain[c] * gain) * in[c]);
    }

    int32_t q[2] = {0, 0};
    requantise(x, q, two);

    for (int c = 0; c < channels; ++c) {
      Real written;
      if (int16) {
        const int16_t s = static_cast<int16_t>(q[c] >> 8);
        setSample(output->channel[c], k, s);
        written = Real(std::fabs(static_cast<double>(s)));
      } else {
        const float f = static_cast<float>(Real(static_cast<double>(q[c])) * Real(1.19209289551e-07));
        setSample(output->channel[c], k, f);
        written = widen<Real>(std::fabs(f));
      }
      const Real delayed = widen<Real>(std::fabs(in[c]));
      // The negated comparison lets a NaN sample replace the peak, and lets the next sample
      // replace a NaN peak.
      if (!(peakIn[c] > delayed)) peakIn[c] = delayed;
      if (!(peakOut[c] > written)) peakOut[c] = written;
    }
  }

  // Gains here are negative: -1 means no reduction, and values nearer zero mean more. If the steps
  // of a frame add up to ringSize - 1, each frame starts one slot lower and a distance of n slots
  // is a delay of n frames. Look-ahead 4, ramp 16 and flat 0 give 3 + 32 + 8 = 43 steps for a ring
  // of 44.
  float gainComputer(float peak) {
    int32_t p = ringPos;
    float v = -1.0f;
    if (peak > threshold) {
      v = (0.0f - threshold) / peak;
    }
    if (lookahead > 1) {
      // Sliding maximum by doubling: each pass joins the running maximum with an older one, so
      // steps 1 and 2 cover 4 frames. A look-ahead that is no power of two covers the next one up:
      // 5 takes steps 1, 2 and 4 and covers 8.
      int32_t step = 1;
      do {
        setRingFloat(p, v);
        p = wrap(p, step);
        if (ringFloat(p) > v) {
          v = ringFloat(p);
        }
        step = step * 2;
      } while (step < lookahead);
    }
    const Real x = widen<Real>(v);
    Real J = x;
    // Reduction starts at once but is let go gradually: from -0.5 towards -1 with release 0.9, the
    // result is -1 + 0.5 * 0.9 = -0.55.
    if (releaseState > x) {
      J = x + (releaseState - x) * widen<Real>(release);
    }
    releaseState = J;
    const float scaled = static_cast<float>(J) * 2147483648.0f;
    // NaN and values outside the int32 range keep INT32_MIN, which is the same as a gain of -1.
    int32_t K = INT32_MIN;
    if (scaled < 2147483648.0f && scaled >= -2147483648.0f) {
      K = static_cast<int32_t>(scaled);
    }
    setRingInt(p, K);
    const int s = sumShift & 31;
    const int32_t k0 = ringInt(p) >> s;
    p = wrap(p, rampLength);
    const int32_t a = ringInt(p) >> s;
    p = wrap(p, flatLength);
    const int32_t b = ringInt(p) >> s;
    p = wrap(p, rampLength);
    const int32_t d = ringInt(p) >> s;
    // Second-order running sum that applies a trapezoidal window with two ramps and a flat top.
    // Its weights add up to ramp * (ramp + flat), so ramp 16 and flat 0 give 256, which a sumShift
    // of 8 cancels. Integer arithmetic leaves no rounding drift, and unsigned types make
    // intermediate wrap-around well defined.
    const uint32_t y = static_cast<uint32_t>(k0) - static_cast<uint32_t>(a) - static_cast<uint32_t>(b) +
                       static_cast<uint32_t>(d) + 2u * static_cast<uint32_t>(sumPrev1) -
                       static_cast<uint32_t>(sumPrev2);
    sumPrev2 = sumPrev1;
    sumPrev1 = static_cast<int32_t>(y);
    const float g = static_cast<float>(static_cast<double>(static_cast<int32_t>(y)) * 0x1p-31);
    if (!(gainMeter > g)) {
      gainMeter = g;
    }
    ringPos = p;
    return g;
  }

  void requantise(Real* x, int32_t* q, bool two) {
    // Random mode keeps this undithered value as reference, so the fed-back error includes the
    // dither; pattern mode replaces it below.
    Real ref[2] = {x[0], x[1]};
    if (ditherMode == 0) {
      // Two generator steps per frame, whatever the channel count: seed 0 gives a = 1 and b =
      // 11863284, and b becomes the new seed. Channel 1 subtracts the second value, so the
      // channels get different dither from the same pair.
      const uint32_t a = static_cast<uint32_t>(ditherSeed) * 11863283u + 1u;
      const uint32_t b = a * 11863283u + 1u;
      ditherSeed = static_cast<int32_t>(b);
      const Real dither1 = Real(static_cast<double>(static_cast<int32_t>(a))) * ditherFactor;
      const Real dither2 = Real(static_cast<double>(static_cast<int32_t>(b))) * ditherFactor;
      x[0] = (x[0] + dither1) + dither2;
      x[1] = (x[1] + dither1) - dither2;
    } else {
      // With step 0.25 the ramp runs 0.25, 0, -0.25 and then restarts at 0.25, as -0.5 would
      // exceed the step.
      float r = patternRamp - patternStep;
      if (std::fabs(r) > std::fabs(patternStep)) {
        r = patternStep;
      }
      patternRamp = r;
      const float s = 0.0f - patternSign;
      patternSign = s;
      x[0] = widen<Real>(r + s) * ditherFactor + x[0];
      x[1] = widen<Real>(r - s) * ditherFactor + x[1];
      ref[0] = x[0];
      ref[1] = x[1];
    }
    const uint32_t k = static_cast<uint32_t>(historyPos);
    for (int c = 0; c < (two ? 2 : 1); ++c) {
      const uint32_t base = 4u * static_cast<uint32_t>(c);
      // Slot k holds the error from two frames back and k + 1 the one from the last frame; the new
      // error goes to k + 2. Channel 1 works four slots further on, and the mask keeps any
      // historyPos within the eight entries.
      Real v = x[c] - Real(errorHistory[(k + base) & 7u]) * shapeCoef2;
      v = v - Real(errorHistory[(k + base + 1u) & 7u]) * shapeCoef1PlusOne;
      v = v + roundOffset;
      const double f = std::floor(static_cast<double>(v));
      int32_t value;
      // The range is settled before the cast, since converting NaN or an out-of-range double to
      // int32_t is undefined.
      if (std::isnan(f) || f < -8388608.0) {
        value = -8388608;
      } else if (f > 8388607.0) {
        value = 8388607;
      } else {
        value = static_cast<int32_t>(f);
      }
      // Masking follows the half-quantum offset: with quantum 256 and mask -256, 127.9 becomes 255
      // and then 0, while 128 becomes 256. The stored error includes what the mask removed.
      value = value & outputMask;
      errorHistory[(k + base + 2u) & 7u] = static_cast<double>(Real(static_cast<double>(value)) - ref[c]);
      q[c] = value;
    }
    historyPos = static_cast<int32_t>((k + 1u) & 7u);
  }

  // Rises to B at once and decays towards it otherwise: level 1.0, B 0.2 and blockDecay 0.5 give
  // 0.6. The hold value does not fall.
  void meter(float& level, float& hold, Real B) {
    const Real stored = widen<Real>(level);
    Real next = B;
    if (stored > B) {
      next = B + (stored - B) * blockDecay;
    }
    level = static_cast<float>(next);
    if (!(hold > level)) {
      hold = level;
    }
  }

  float inputGain[2];
  float allpassCoef[3];
  float threshold;
  float release;
  int32_t ringSize, rampLength, flatLength, sumShift, lookahead;
  float effectiveOutputGain[2];
  Real blockDecay;
  int32_t ditherMode;
  float patternStep;
  Real shapeCoef2, shapeCoef1PlusOne, roundOffset, ditherFactor;
  int32_t outputMask;

  int32_t ringPos, historyPos;
  float allpassState[12];
  Real releaseState;
  int32_t sumPrev2, sumPrev1;
  float gainMeter;
  float levelIn[2], holdIn[2], levelOut[2], holdOut[2];
  float patternRamp, patternSign;
  int32_t ditherSeed;

  unsigned char* ring;
  double* errorHistory;
  Real peakIn[2] = {Real(0.0), Real(0.0)};
  Real peakOut[2] = {Real(0.0), Real(0.0)};
};

// The frame count is reported in full even when run() processes none. store() must come last,
// since the Model works on copies of the states.
template <class Real>
void run(const BufferStruct* input, int32_t channels, int32_t frames, const BufferStruct* output, int32_t* framesDone,
         const void* coefs, void* states, const ExternStruct* ext) {
  *framesDone = frames;
  Model<Real> model(coefs, states, ext, frames);
  model.run(input, channels, frames, output);
  model.store(states);
}

}  // namespace

void referenceNqs(DoubleSteps steps, const BufferStruct* input, int32_t channels, int32_t frames,
                  const BufferStruct* output, int32_t* framesDone, const void* coefs, void* states,
                  const ExternStruct* ext) {
  if (steps == DoubleSteps::kOnce) {
    run<double>(input, channels, frames, output, framesDone, coefs, states, ext);
  } else {
    run<X87Double>(input, channels, frames, output, framesDone, coefs, states, ext);
  }
}

}  // namespace orvtest
