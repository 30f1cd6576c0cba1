/*
 * Draws the inputs of the model comparison: a stream's coefficients, state and ring, then blocks
 * of samples to feed it. The values come from the Random passed in, so a seed fixes the whole
 * sequence, and adding, removing or reordering a draw changes what later draws give. Positions
 * stay within what a call can index, while other values reach odd cases such as NaN coefficients
 * and negative frame counts.
 */
#include "NqsRandom.h"

#include <limits>

#include "OrvSettings.h"
#include "OrvTestBits.h"

namespace orvtest {

HostMemory randomStream(Random& r, bool allpass) {
  HostMemory h;
  const int32_t lookahead = r.pick({0, 1, 2, 3, 4, 5, 7, 8, 16, 33});
  const int32_t ramp = r.pick({1, 2, 3, 4, 8, 16});
  const int32_t flat = r.pick({0, 0, 1, 2, 5});
  const int32_t unity = orvhost::unityShift(ramp, flat);
  h.setCoef(kNqsCoefThreshold, r.chance(5) ? 0.0f : r.uniform(0.02f, 1.1f));
  h.setCoef(kNqsCoefRelease, r.chance(50) ? r.pick({0.0f, 0.5f, 0.99f, 0.9995f, 1.0f}) : r.uniform(0.0f, 1.0f));
  h.setCoef(kNqsCoefRingSize, orvhost::requiredRingSize(orvhost::EntryPoint::Nqs, lookahead, ramp, flat));
  h.setCoef(kNqsCoefRampLength, ramp);
  h.setCoef(kNqsCoefFlatLength, flat);
  h.setCoef(kNqsCoefSumShift, unity >= 0 && r.chance(70) ? unity : r.between(0, 40));
  h.setCoef(kNqsCoefLookahead, lookahead);
  // Words 8 and 12 get arbitrary bits, so a result that depended on them on one side only would
  // show as a difference.
  h.setCoef(8, static_cast<int32_t>(r.bits()));
  h.setCoef(12, static_cast<int32_t>(r.bits()));
  for (int c = 0; c < 2; ++c) {
    h.setCoef(kNqsCoefInputGain0 + c, r.chance(30) ? -1.0f : r.uniform(-2.0f, 2.0f));
    h.setCoef(kNqsCoefOutputGain0 + c, r.chance(30) ? -1.0f : r.uniform(-1.5f, 1.5f));
  }
  if (allpass) {
    // The first coefficient alone separates the two kinds: NaN, which compares unequal to zero,
    // belongs to on, and a zero of either sign to off.
    h.setCoef(kNqsCoefAllpassCoef1,
              r.chance(10) ? std::numeric_limits<float>::quiet_NaN() : r.uniform(-0.99f, 0.99f) + 1e-3f);
    h.setCoef(kNqsCoefAllpassCoef2, r.chance(10) ? 0.0f : r.uniform(-0.99f, 0.99f));
    h.setCoef(kNqsCoefAllpassCoef3, r.uniform(-0.99f, 0.99f));
  } else {
    h.setCoef(kNqsCoefAllpassCoef1, r.chance(50) ? 0.0f : -0.0f);
    h.setCoef(kNqsCoefAllpassCoef2, r.uniform(-0.99f, 0.99f));
    h.setCoef(kNqsCoefAllpassCoef3, r.uniform(-0.99f, 0.99f));
  }
  // Draws outside 0 to 31 are wanted: the exponent wraps modulo 32, so 40 acts as 8 and -2 as 30.
  h.setCoef(kNqsCoefGainExponent, r.chance(75) ? 0 : r.between(-2, 40));
  h.setCoef(kNqsCoefMeterDecay, r.uniform(0.9f, 1.0f));
  h.setCoef(kNqsCoefDitherMode, r.chance(50) ? 0 : r.pick({1, -5, 7}));
  h.setCoef(kNqsCoefPatternStep, r.chance(20) ? 0.0f : r.uniform(-1.0f, 1.0f));
  h.setCoef(kNqsCoefShapeCoef2, r.chance(20) ? 0.0f : r.uniform(-2.0f, 2.0f));
  h.setCoef(kNqsCoefShapeCoef1, r.chance(20) ? -1.0f : r.uniform(-3.0f, 1.0f));
  h.setCoef(kNqsCoefQuantum, r.chance(70) ? r.pick({1, 2, 3, 256, 0, -1}) : r.between(1, 1000));
  h.setCoef(kNqsCoefDitherAmplitude, r.chance(70) ? r.pick({0, 1, 4, 256}) : r.between(0, 65536));
  h.setCoef(kNqsCoefOutputMask, r.chance(70) ? r.pick({-1, -256, 0xFFFFFF}) : static_cast<int32_t>(r.bits()));

  const int32_t ringSize = static_cast<int32_t>(h.coefs[kNqsCoefRingSize]);
  h.ring.assign(static_cast<size_t>(ringSize), 0u);
  if (r.chance(20)) {
    for (uint32_t& c : h.ring) {
      c = bitsOf(r.uniform(-1.0f, 0.0f));
    }
  }
  // Positions are indices and must lie inside the ring and the eight history entries.
  h.setState(kNqsStateRingPos, r.between(0, ringSize - 1));
  h.setState(kNqsStateHistoryPos, r.between(0, 7));
  for (int i = 0; i < 12; ++i) {
    h.setState(kNqsStateAllpassState + i, r.uniform(-1e7f, 1e7f));
  }
  h.setReleaseState(r.uniform(-1.0f, 0.0f));
  h.setState(kNqsStateGainMeter, r.uniform(-1.0f, 0.0f));
  for (int w : {kNqsStateLevelIn0, kNqsStateHoldIn0, kNqsStateLevelIn1, kNqsStateHoldIn1, kNqsStateLevelOut0,
                kNqsStateHoldOut0, kNqsStateLevelOut1, kNqsStateHoldOut1}) {
    h.setState(w, r.uniform(0.0f, 1.2f));
  }
  h.setState(kNqsStatePatternRamp, r.uniform(-1.0f, 1.0f));
  h.setState(kNqsStatePatternSign, r.uniform(-1.0f, 1.0f));
  h.setState(kNqsStateDitherSeed, static_cast<int32_t>(r.bits()));
  h.setState(17, static_cast<int32_t>(r.bits()));
  h.setState(19, static_cast<int32_t>(r.bits()));
  for (double& e : h.history) {
    e = r.uniform(-1.0f, 1.0f);
  }
  return h;
}

Block randomBlock(Random& r, int32_t channels, int32_t format) {
  Block b;
  b.channels = channels;
  // In a few blocks the descriptor carries a code from this list, while the samples below are
  // still written in the requested format.
  b.format = r.chance(4) ? r.pick({0, 2, 4}) : format;
  b.frames = r.chance(10) ? r.pick({0, 1, 2, -3}) : r.between(1, 300);
  if (r.chance(60)) {
    b.inOffset[0] = 0, b.inOffset[1] = 1, b.inStride[0] = b.inStride[1] = 2;
  } else {
    for (int c = 0; c < 2; ++c) {
      // Even strides keep channel 0 on even and channel 1 on odd positions, so the two never
      // collide: strides 4 and 2 give 0, 4, 8 and 1, 3, 5.
      b.inStride[c] = r.between(1, 3) * 2;
      b.inOffset[c] = c;
    }
  }
  b.inPlace = r.chance(20);
  for (int c = 0; c < 2; ++c) {
    b.outStride[c] = r.chance(50) ? 2 : r.between(1, 3) * 2;
    b.outOffset[c] = c;
  }
  // Needs the format, offsets and strides set above and overwrites the storage, so it has to come
  // before the samples.
  b.allocate(b.frames);
  const int32_t n = b.frames > 0 ? b.frames : 1;
  const bool loud = r.chance(50);
  for (int32_t k = 0; k < n; ++k) {
    for (int c = 0; c < 2; ++c) {
      if (format == kFormatInt16) {
        // A range of 32768 reaches both ends of the type, -32768 and 32767.
        const int32_t range = loud ? 32768 : 3000;
        b.setInput(c, k, static_cast<int16_t>(r.between(-range, range - 1)));
      } else {
        const float range = loud ? 1.3f : 0.1f;
        b.setInput(c, k, r.chance(2) ? r.pick({-1.0f, 1.0f, 0.0f, -0.0f}) : r.uniform(-range, range));
      }
    }
  }
  return b;
}

}  // namespace orvtest
