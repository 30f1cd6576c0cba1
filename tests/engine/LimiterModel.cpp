/*
 * Recomputes in plain steps what a limiter call writes: output samples, state words and meter
 * levels. process decodes the coefficient words and picks limiting, pass-through or no sample
 * work, then updates the meters in each case. While limiting, runLimiter takes one frame at a
 * time: the peak goes through gainOfNextFrame, and the resulting gain scales samples delayed by
 * the look-ahead. The per-frame histories grow across calls and share one frame index, so one
 * object serves one stream, with its calls made in stream order. Double arithmetic goes through
 * sub, mul and add where its rounding matters, so that one switch selects single or double
 * rounding.
 */
#include "LimiterModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "OrvTestBits.h"

namespace orvtest {
namespace {

float wordFloat(const std::vector<uint32_t>& words, int index) { return floatOf(words[static_cast<size_t>(index)]); }

int32_t wordInt(const std::vector<uint32_t>& words, int index) {
  return static_cast<int32_t>(words[static_cast<size_t>(index)]);
}

// The stride counts samples, not bytes. Widening to ptrdiff_t before multiplying keeps large frame
// numbers from overflowing 32 bits.
unsigned char* sampleAddress(const ChannelStruct& channel, int32_t frame, int32_t bytes) {
  const ptrdiff_t offset = static_cast<ptrdiff_t>(frame) * channel.stride * bytes;
  return static_cast<unsigned char*>(channel.data) + offset;
}

// A sample of either format: its value, and the cell bits it leaves in a
// delay line (the float bits as read, or the 16-bit value as a float).
struct Float32 {
  static constexpr int32_t kBytes = 4;
  static float read(const ChannelStruct& ch, int32_t k, uint32_t& cell) {
    // The cell is filled from raw bytes before any float arithmetic, so the delay line keeps the
    // exact bits read.
    std::memcpy(&cell, sampleAddress(ch, k, kBytes), 4);
    return floatOf(cell);
  }
  // The clamp to [-1, 32767/32768]; NaN passes. Returns the value written.
  static float write(const ChannelStruct& ch, int32_t k, float o) {
    // Both comparisons are false for NaN, so it keeps this initial value. The upper bound is
    // exactly representable as a float.
    float written = o;
    if (static_cast<double>(o) > 0.999969482421875) {
      written = 0.999969482421875f;
    } else if (o < -1.0f) {
      written = -1.0f;
    }
    std::memcpy(sampleAddress(ch, k, kBytes), &written, 4);
    return written;
  }
  static double readMagnitude(const ChannelStruct& ch, int32_t k) {
    uint32_t cell;
    return static_cast<double>(std::fabs(read(ch, k, cell)));
  }
};

// Values stay in raw 16-bit units, up to magnitude 32768; process scales the peaks afterwards.
// There is no write here because runLimiter stores 16-bit output through int16FromBiased.
struct Int16 {
  static constexpr int32_t kBytes = 2;
  static float read(const ChannelStruct& ch, int32_t k, uint32_t& cell) {
    int16_t raw;
    std::memcpy(&raw, sampleAddress(ch, k, kBytes), 2);
    const float value = static_cast<float>(raw);
    cell = bitsOf(value);
    return value;
  }
  static double readMagnitude(const ChannelStruct& ch, int32_t k) {
    uint32_t cell;
    return static_cast<double>(std::fabs(read(ch, k, cell)));
  }
};

// o + 0.5, then truncation toward zero, then the clamp to the 16-bit range
// (so every magnitude saturates); NaN gives the lower bound.
int16_t int16FromBiased(double biased) {
  // Truncating after the bias is not symmetric: 1.5 becomes 2.0 and gives 2, while -2.0 becomes
  // -1.5 and gives -1.
  if (std::isnan(biased)) {
    return -32768;
  }
  const double truncated = std::trunc(biased);
  // The clamp must precede the cast, since converting an out-of-range double to int16_t is
  // undefined.
  const double clamped = std::min(32767.0, std::max(-32768.0, truncated));
  return static_cast<int16_t>(clamped);
}

// The negated comparison lets a NaN magnitude replace the peak and lets the next number replace a
// NaN, so the result depends on sample order.
void keepLargerPeak(double& peak, double magnitude) {
  if (!(peak > magnitude)) {
    peak = magnitude;
  }
}

// Lp as a number of doubling passes: 2^passes is the smallest power of two
// not below lookahead (1 for lookahead 1 or less).
int32_t windowPasses(int32_t lookahead) {
  // Lookahead 5 needs 3 passes, a window of 8 frames. The 64-bit shift keeps the loop finite for
  // lookaheads above 2^30.
  int32_t passes = 0;
  while ((int64_t{1} << passes) < lookahead) {
    ++passes;
  }
  return passes;
}

}  // namespace

const char* doubleStepName(DoubleStepKind kind) {
  switch (kind) {
    case DoubleStepKind::kRelease:
      return "release";
    case DoubleStepKind::kMeter:
      return "meter";
    case DoubleStepKind::kOutputBias:
      return "16-bit bias";
    case DoubleStepKind::kCount:
      break;
  }
  return "?";
}

// Decoded afresh by process for each call, so settings other than the geometry may change between
// calls.
struct LimiterModel::Coefs {
  float threshold;  // scaled to the buffers' units
  float release;
  Geometry geometry;
  float effectiveOutputGain;
  double blockDecay;
};

// Working copy of the state words during one limiting call. Gains are negative here: -1 is no
// reduction and values nearer 0 are deeper reduction, so the largest gain in gainMeter is the
// deepest reduction.
struct LimiterModel::GainState {
  int32_t ringPos;
  double releaseState;
  uint32_t sumPrev2;
  uint32_t sumPrev1;
  float gainMeter;
};

// The size is checked before any word is indexed. Nonzero smoother sums are refused because the
// model derives each sum from its own gain history, which is empty at the start and could not
// reproduce them.
LimiterModel::LimiterModel(orvhost::EntryPoint entry, DoubleSteps steps, std::vector<uint32_t> initialStates)
    : entry_(entry), rounding_(steps), states_(std::move(initialStates)) {
  const auto words = static_cast<size_t>(orvhost::stateWords(entry));
  if (states_.size() != words) {
    throw std::invalid_argument("state block of the wrong size");
  }
  if (states_[kChsStateSumPrev1] != 0 || states_[kChsStateSumPrev2] != 0) {
    throw std::invalid_argument("the model starts from zero smoother sums, as an all-zero ring does");
  }
}

// Takes the same operation rounded once to double and in long double; narrowing the latter is the
// second rounding. Differences are counted whichever result is returned. Where long double is no
// wider than double, the two agree.
double LimiterModel::count(double once, long double extended, DoubleStepKind kind) {
  const int i = static_cast<int>(kind);
  ++steps_[i];
  const double twice = static_cast<double>(extended);
  if (bitsOf(twice) != bitsOf(once)) {
    ++roundings_[i];
  }
  return rounding_ == DoubleSteps::kOnce ? once : twice;
}

// The operands are widened before the operation; widening the finished double result would hide
// the second rounding. mul and add do the same.
double LimiterModel::sub(double a, double b, DoubleStepKind kind) {
  return count(a - b, static_cast<long double>(a) - static_cast<long double>(b), kind);
}

double LimiterModel::mul(double a, double b, DoubleStepKind kind) {
  return count(a * b, static_cast<long double>(a) * static_cast<long double>(b), kind);
}

double LimiterModel::add(double a, double b, DoubleStepKind kind) {
  return count(a + b, static_cast<long double>(a) + static_cast<long double>(b), kind);
}

// Chs needs room for two delay lines, Chm for one. With lookahead 4, ramp 2 and flat 0, Chs
// requires 4 + 4 + 0 + 8 = 16 cells and Chm 12.
void LimiterModel::checkGeometry(const Geometry& g) {
  const int32_t lines = entry_ == orvhost::EntryPoint::Chs ? 2 : 1;
  const int64_t required = (int64_t{1} << windowPasses(g.lookahead)) + 2 * int64_t{g.rampLength} + g.flatLength +
                           lines * int64_t{g.lookahead};
  if (g.rampLength < 1 || g.flatLength < 0 || g.ringSize != required) {
    throw std::invalid_argument("the model needs the required ring geometry");
  }
  // The window levels and histories are built for one geometry, so the first limiting call with
  // frames fixes it, sumShift included.
  if (haveGeometry_ && !(g == geometry_)) {
    throw std::invalid_argument("the model needs the same ring geometry for the whole stream");
  }
  if (!haveGeometry_) {
    geometry_ = g;
    haveGeometry_ = true;
    // One level per pass, plus level 0 for the raw targets.
    windowLevels_.assign(static_cast<size_t>(windowPasses(g.lookahead)) + 1, {});
  }
}

// Appends one entry to each gain history, so it must run exactly once per limited frame, in order.
float LimiterModel::gainOfNextFrame(float peak, const Coefs& c, GainState& s) {
  const Geometry& geo = geometry_;
  const int64_t n = static_cast<int64_t>(fixedGains_.size());

  // Target gain: above the threshold the gain that brings the peak to it.
  float target = -1.0f;
  // Threshold 0.5 and peak 1.0 give -0.5. A NaN peak fails the comparison and leaves the target at
  // -1, no reduction.
  if (peak > c.threshold) {
    target = (0.0f - c.threshold) / peak;
  }

  // Look-ahead maximum, pass by pass: level j + 1 of frame n is the larger
  // of level j of frames n and n - 2^j (the earlier one only when it is
  // greater). Frames before the stream read the all-zero ring.
  windowLevels_[0].push_back(target);
  // With two passes, level 1 covers frames n-1 to n and level 2 covers n-3 to n. The 0 read before
  // the stream exceeds negative targets, so the window maximum stays at 0 until the window holds
  // only real frames.
  for (size_t j = 0; j + 1 < windowLevels_.size(); ++j) {
    const int64_t distance = int64_t{1} << j;
    const float current = windowLevels_[j][static_cast<size_t>(n)];
    const float earlier = n >= distance ? windowLevels_[j][static_cast<size_t>(n - distance)] : 0.0f;
    windowLevels_[j + 1].push_back(earlier > current ? earlier : current);
  }
  const float windowMax = windowLevels_.back()[static_cast<size_t>(n)];

  // Release: a deeper reduction at once, recovery by the release factor.
  const double x = static_cast<double>(windowMax);
  const double h = s.releaseState;
  double smoothedGain = x;
  // A stored gain above x means the reduction is easing. With h = -0.5, x = -1 and release 0.9,
  // the distance 0.5 scales to 0.45 and the gain moves to -0.55. A NaN state fails the test and is
  // replaced by x.
  if (h > x) {
    const double distance = sub(h, x, DoubleStepKind::kRelease);
    const double scaled = mul(distance, static_cast<double>(c.release), DoubleStepKind::kRelease);
    smoothedGain = add(x, scaled, DoubleStepKind::kRelease);
  }
  s.releaseState = smoothedGain;

  // Fixed point: float, times 2^31, truncated; out of range and NaN give -2^31.
  const float product = static_cast<float>(smoothedGain) * 2147483648.0f;
  int32_t fixedGain = INT32_MIN;
  // The range is tested before the cast because converting an out-of-range float is undefined. A
  // gain of -1 lands exactly on the lower bound, and +1 is already out of range.
  if (product >= -2147483648.0f && product < 2147483648.0f) {
    fixedGain = static_cast<int32_t>(std::trunc(product));
  }
  fixedGains_.push_back(fixedGain);

  // The smoother: weights rising over R frames, flat, falling over R frames,
  // each fixed-point gain shifted before it is weighted; modulo 2^32.
  const uint32_t shift = static_cast<uint32_t>(geo.sumShift) & 31u;
  // Ramp 2 and flat 1 give span 4 with weights 1, 2, 2, 1. The weights add up to ramp * (ramp +
  // flat).
  const int64_t span = 2 * int64_t{geo.rampLength} + geo.flatLength - 1;
  uint32_t sum = 0;
  for (int64_t i = 0; i < span; ++i) {
    const int64_t weight = std::min({i + 1, int64_t{geo.rampLength}, span - i});
    const int32_t gain = n - i >= 0 ? fixedGains_[static_cast<size_t>(n - i)] : 0;
    // The signed shift keeps the gain negative, and the unsigned product and sum wrap without
    // undefined behaviour. With ramp 2, flat 0 and shift 2, a steady -2^31 becomes -2^29, and the
    // weights 1, 2, 1 restore -2^31.
    sum += static_cast<uint32_t>(weight) * static_cast<uint32_t>(gain >> shift);
  }
  smoothed_.push_back(sum);
  s.sumPrev2 = s.sumPrev1;
  s.sumPrev1 = sum;

  // The sum is read back as signed. Scaling by a power of two in double is exact, so only the
  // conversion to float rounds.
  const float gain = static_cast<float>(static_cast<double>(static_cast<int32_t>(sum)) * 0x1p-31);
  if (!(s.gainMeter > gain)) {
    s.gainMeter = gain;
  }

  // Each frame starts one cell before the previous one.
  s.ringPos = s.ringPos == 0 ? geo.ringSize - 1 : s.ringPos - 1;
  return gain;
}

// Each frame reads its input samples before writing its output, so input and output may be the
// same buffer. One gain, taken from the larger channel magnitude, applies to both channels.
template <class Sample>
void LimiterModel::runLimiter(const BufferStruct& input, bool twoChannels, int32_t frames, const BufferStruct& output,
                              const Coefs& c, std::array<double, 4>& peaks) {
  GainState s;
  s.ringPos = wordInt(states_, kChsStateRingPos);
  // The double spans two 32-bit state words, so it is copied as bytes, which also preserves its
  // precision between calls.
  std::memcpy(&s.releaseState, &states_[kChsStateReleaseState], sizeof s.releaseState);
  s.sumPrev2 = states_[kChsStateSumPrev2];
  s.sumPrev1 = states_[kChsStateSumPrev1];
  s.gainMeter = wordFloat(states_, kChsStateGainMeter);
  const auto delay = static_cast<int64_t>(geometry_.lookahead);
  const bool hasLine1 = entry_ == orvhost::EntryPoint::Chs;

  for (int32_t k = 0; k < frames; ++k) {
    uint32_t cell0 = 0, cell1 = 0;
    const float x0 = Sample::read(input.channel[0], k, cell0);
    float peak = std::fabs(x0);
    if (twoChannels) {
      const float x1 = Sample::read(input.channel[1], k, cell1);
      // The comparison is false if either side is NaN, so channel 0's magnitude then stands.
      if (std::fabs(x1) > peak) {
        peak = std::fabs(x1);
      }
    }
    const float g = gainOfNextFrame(peak, c, s);

    const int64_t n = static_cast<int64_t>(line0_.size());
    // Storing before reading makes a delay of 0 return the current sample. With delay 2, frames 0
    // and 1 read zero and frame 2 reads frame 0.
    line0_.push_back(cell0);
    const uint32_t delayed0 = n >= delay ? line0_[static_cast<size_t>(n - delay)] : 0u;
    uint32_t delayed1 = 0;
    if (hasLine1) {
      // On one channel, channel 1's line keeps channel 0's sample.
      line1_.push_back(twoChannels ? cell1 : delayed0);
      delayed1 = n >= delay ? line1_[static_cast<size_t>(n - delay)] : 0u;
    }

    // The smoothed gain is negative, so a negative output gain restores the polarity: -1 times -1
    // passes the signal unchanged.
    const float gain = g * c.effectiveOutputGain;
    for (int ch = 0; ch < (twoChannels ? 2 : 1); ++ch) {
      const float d = floatOf(ch == 0 ? delayed0 : delayed1);
      const float o = gain * d;
      // The input meter sees the delayed sample that this frame outputs, not the one just read.
      keepLargerPeak(peaks[static_cast<size_t>(ch)], static_cast<double>(std::fabs(d)));
      double outMagnitude;
      // The 16-bit output peak comes from the product before bias and clamp, so it may exceed full
      // scale; the float peak is taken after the clamp.
      if constexpr (Sample::kBytes == 2) {
        const double biased = add(static_cast<double>(o), 0.5, DoubleStepKind::kOutputBias);
        const int16_t written = int16FromBiased(biased);
        std::memcpy(sampleAddress(output.channel[ch], k, 2), &written, 2);
        outMagnitude = static_cast<double>(std::fabs(o));
      } else {
        outMagnitude = static_cast<double>(std::fabs(Sample::write(output.channel[ch], k, o)));
      }
      keepLargerPeak(peaks[static_cast<size_t>(2 + ch)], outMagnitude);
    }
  }

  // Without a frame the words are left alone, so their bits stay exactly as they were.
  if (frames > 0) {
    states_[kChsStateRingPos] = static_cast<uint32_t>(s.ringPos);
    std::memcpy(&states_[kChsStateReleaseState], &s.releaseState, sizeof s.releaseState);
    states_[kChsStateSumPrev2] = s.sumPrev2;
    states_[kChsStateSumPrev1] = s.sumPrev1;
    states_[kChsStateGainMeter] = bitsOf(s.gainMeter);
  }
}

// Both channels are copied, but only channel 0 is metered. memmove allows a sample's source and
// destination to overlap, as when processing in place.
template <class Sample>
void LimiterModel::runPassThrough(const BufferStruct& input, int32_t frames, const BufferStruct& output,
                                  std::array<double, 4>& peaks) {
  for (int32_t k = 0; k < frames; ++k) {
    for (int ch = 0; ch < 2; ++ch) {
      std::memmove(sampleAddress(output.channel[ch], k, Sample::kBytes),
                   sampleAddress(input.channel[ch], k, Sample::kBytes), Sample::kBytes);
    }
    keepLargerPeak(peaks[0], Sample::readMagnitude(input.channel[0], k));
    keepLargerPeak(peaks[2], Sample::readMagnitude(output.channel[0], k));
  }
}

void LimiterModel::meter(int32_t levelWord, double blockPeak, double blockDecay) {
  const float level = wordFloat(states_, levelWord);
  const float hold = wordFloat(states_, levelWord + 1);
  const double stored = static_cast<double>(level);
  double next = blockPeak;
  if (stored > blockPeak) {
    const double excess = sub(stored, blockPeak, DoubleStepKind::kMeter);
    next = add(blockPeak, mul(excess, blockDecay, DoubleStepKind::kMeter), DoubleStepKind::kMeter);
  }
  const float newLevel = static_cast<float>(next);
  states_[static_cast<size_t>(levelWord)] = bitsOf(newLevel);
  if (!(hold > newLevel)) {
    states_[static_cast<size_t>(levelWord + 1)] = bitsOf(newLevel);
  }
}

// framesDone reports the requested count even when no sample is processed, and channel 0's format
// is used for both channels.
void LimiterModel::process(const BufferStruct& input, int32_t channels, int32_t frames, const BufferStruct& output,
                           int32_t* framesDone, const std::vector<uint32_t>& coefs) {
  *framesDone = frames;
  const int32_t format = input.channel[0].format;

  Coefs c;
  c.threshold = wordFloat(coefs, kChCoefThreshold);
  // 16-bit samples are limited in raw units, so a threshold of 0.5 becomes 16384.
  if (format == kFormatInt16) {
    c.threshold = c.threshold * 32768.0f;
  }
  c.release = wordFloat(coefs, kChCoefRelease);
  c.geometry = {wordInt(coefs, kChCoefRingSize), wordInt(coefs, kChCoefRampLength), wordInt(coefs, kChCoefFlatLength),
                wordInt(coefs, kChCoefSumShift), wordInt(coefs, kChCoefLookahead)};
  // Only the low five bits of the exponent count: 3 gives a factor of 8, while 31 sets the sign
  // bit and gives -2^31.
  const uint32_t exponentBit = 1u << (coefs[kChCoefGainExponent] & 31u);
  c.effectiveOutputGain = static_cast<float>(static_cast<int32_t>(exponentBit)) * wordFloat(coefs, kChCoefOutputGain);
  const double meterDecay = static_cast<double>(wordFloat(coefs, kChCoefMeterDecay));
  c.blockDecay = std::pow(meterDecay, static_cast<double>(static_cast<float>(frames)));

  const Geometry& g = c.geometry;
  const int32_t ringPos = wordInt(states_, kChsStateRingPos);
  // Failing these bounds skips the sample work but still runs the meters. Geometry that passes
  // here yet differs from the required ring makes checkGeometry throw instead.
  const bool ringIsSafe = g.ringSize >= 1 && ringPos >= 0 && ringPos < g.ringSize && g.rampLength >= 0 &&
                          g.rampLength <= g.ringSize && g.flatLength >= 0 && g.flatLength <= g.ringSize &&
                          g.lookahead >= 0 && g.lookahead <= g.ringSize &&
                          (g.lookahead < 2 || g.lookahead <= (1 << 30));
  // Chm limits only when channels is 1 and otherwise passes through. Any count other than 1, even
  // 0 or negative, is treated as two channels.
  const bool limits = entry_ == orvhost::EntryPoint::Chs || channels == 1;
  const bool twoChannels = channels != 1;

  // Starting at zero makes a call that processes no frame meter as a silent block.
  std::array<double, 4> peaks{};  // in0, in1, out0, out1
  const bool knownFormat = format == kFormatInt16 || format == kFormatFloat32;
  if (knownFormat && (!limits || ringIsSafe)) {
    // A call without frames must not fix the stream's geometry, so the check waits for the first
    // real frame.
    if (limits && frames > 0) {
      checkGeometry(g);
    }
    if (limits && format == kFormatInt16) {
      runLimiter<Int16>(input, twoChannels, frames, output, c, peaks);
    } else if (limits) {
      runLimiter<Float32>(input, twoChannels, frames, output, c, peaks);
    } else if (format == kFormatInt16) {
      runPassThrough<Int16>(input, frames, output, peaks);
    } else {
      runPassThrough<Float32>(input, frames, output, peaks);
    }
    if (format == kFormatInt16) {
      for (double& p : peaks) {
        p = p * 0x1p-15;
      }
    }
  }

  if (entry_ == orvhost::EntryPoint::Chs) {
    meter(kChsStateLevelIn0, peaks[0], c.blockDecay);
    meter(kChsStateLevelOut0, peaks[2], c.blockDecay);
    // A one-channel call leaves channel 1's level and hold untouched rather than letting them
    // decay.
    if (twoChannels) {
      meter(kChsStateLevelIn1, peaks[1], c.blockDecay);
      meter(kChsStateLevelOut1, peaks[3], c.blockDecay);
    }
  } else {
    // Chm meters channel 0 alone, even when it passes two channels through.
    meter(kChmStateLevelIn0, peaks[0], c.blockDecay);
    meter(kChmStateLevelOut0, peaks[2], c.blockDecay);
  }
}

}  // namespace orvtest
