/*
 * Drives one Stream from an audio source to a WAV writer and gathers the figures for the report.
 * runLimiter works out the delay, presets the stream's ring and state, and hands over to runBlocks
 * for the sample type of the run. There each block is read, processed, measured and written in
 * that order, and once the source ends, silence is fed in until the delayed frames are out.
 * RunResult should arrive fresh, because frames and peaks are added to what it holds.
 */
#include "OrvLimiterRun.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "OrvClampCounter.h"
#include "OrvStream.h"

namespace orvhost {

namespace {

// Words of the state block that the gain computer keeps.
struct GainStateWords {
  int releaseState, sumPrev2, sumPrev1, gainMeter;
};

GainStateWords gainStateWords(EntryPoint entry) {
  if (entry == EntryPoint::Nqs) {
    return {kNqsStateReleaseState, kNqsStateSumPrev2, kNqsStateSumPrev1, kNqsStateGainMeter};
  }
  // Chm keeps these words at the same places as Chs.
  return {kChsStateReleaseState, kChsStateSumPrev2, kChsStateSumPrev1, kChsStateGainMeter};
}

// An all-zero ring and state start the limiter silent and fade in at the
// release rate. A file should start at unity gain: the window cells hold
// -1.0, the smoother's gain cells and its two last sums unity in fixed
// point, the release state -1.0 and the gain meter -1.0 (no reduction
// yet). The cursor starts at 0; the frame starting there reads the window
// below distance Lp and the gain cells from Lp to Lp - 1 + 2R + F.
void startAtUnity(Stream& stream, const LimiterSettings& settings) {
  const int32_t lp = windowLength(lookaheadFrames(settings));
  // One past the last gain cell: with lp 64, rampLength 8 and flatLength 16, the window takes
  // cells 0 to 63 and the gains take cells 64 to 95.
  const int32_t gainCellsEnd = lp + 2 * settings.rampLength + settings.flatLength;
  std::vector<uint32_t>& ring = stream.ring();
  const uint32_t unityFixed = 0x80000000u;  // -2^31
  for (size_t i = 0; i < ring.size(); ++i) {
    const int32_t cell = static_cast<int32_t>(i);
    if (cell < lp) {
      setWordFloat(ring.data(), cell, -1.0f);
    } else if (cell < gainCellsEnd) {
      ring[i] = unityFixed;
    }
  }
  // A constant gain K gives the sum R * (R + F) * (K >> s).
  const uint32_t shifted = static_cast<uint32_t>(INT32_MIN >> unityShift(settings.rampLength, settings.flatLength));
  // With rampLength 8 and flatLength 16 the weight is 8 * 24 = 192; were the shift 8, the sum
  // would be 192 * -2^23 = -1610612736. Unsigned arithmetic yields the same bits without signed
  // overflow.
  const uint32_t weight = static_cast<uint32_t>(settings.rampLength * (settings.rampLength + settings.flatLength));
  const GainStateWords words = gainStateWords(stream.entry());
  uint32_t* states = stream.states().data();
  setWordDouble(states, words.releaseState, -1.0);
  // Both past sums get the value of a constant unity gain, so that the smoother starts settled.
  states[words.sumPrev2] = weight * shifted;
  states[words.sumPrev1] = weight * shifted;
  setWordFloat(states, words.gainMeter, -1.0f);
}

std::vector<uint32_t> coefficientWords(const RunSetup& setup) {
  if (setup.entry == EntryPoint::Nqs) {
    const NqsCoefBlock c = makeNqsCoefs(setup.limiter, setup.requantiser);
    return {c.begin(), c.end()};
  }
  const ChCoefBlock c = makeChCoefs(setup.limiter, setup.entry);
  return {c.begin(), c.end()};
}

// A progress line on stderr, only for sources longer than half a minute.
class Progress {
 public:
  // At 48000 Hz this needs more than 1440000 frames. An active line also implies a total above
  // zero, which the division in update relies on.
  Progress(int64_t total, int32_t sampleRate) : total_(total), active_(total > 30 * int64_t{sampleRate}) {}
  void update(int64_t done) {
    if (!active_) {
      return;
    }
    const int percent = static_cast<int>(std::min<int64_t>(done, total_) * 100 / total_);
    // Many blocks share a percentage, so only a change is printed; shown_ starts at -1 so that 0
    // is printed too.
    if (percent != shown_) {
      shown_ = percent;
      std::fprintf(stderr, "\rorvhost: %3d%% of %lld frames", percent, static_cast<long long>(total_));
    }
  }
  void finish() {
    if (active_ && shown_ >= 0) {
      std::fputc('\n', stderr);
    }
  }

 private:
  int64_t total_;
  bool active_;
  int shown_ = -1;
};

double fullScaleMagnitude(float v) { return std::fabs(static_cast<double>(v)); }
double fullScaleMagnitude(int16_t v) { return std::fabs(static_cast<double>(v)) / 32768.0; }

void processBlock(Stream& stream, const float* in, float* out, int32_t channels, int32_t frames) {
  stream.processFloat(in, out, channels, frames);
}
void processBlock(Stream& stream, const int16_t* in, int16_t* out, int32_t channels, int32_t frames) {
  stream.processInt16(in, out, channels, frames);
}

template <class Sample>
void accumulatePeaks(const std::vector<Sample>& samples, int32_t channels, int64_t frames, double* peaks) {
  for (int64_t k = 0; k < frames; ++k) {
    for (int32_t c = 0; c < channels; ++c) {
      const double m = fullScaleMagnitude(samples[static_cast<size_t>(k * channels + c)]);
      // A NaN compares false and leaves the peak as it was.
      if (m > peaks[c]) {
        peaks[c] = m;
      }
    }
  }
}

template <class Sample>
ClampCounter<Sample> clampCounterFor(const RunSetup& setup, const RunResult& result) {
  // Rounded to float before widening, so that the counter works with the single-precision gain; 20
  // dB gives 10.
  const double outputGain = static_cast<float>(std::pow(10.0, setup.limiter.outputGainDb / 20.0));
  const float ceiling = setup.entry == EntryPoint::Nqs ? kRequantiserFloatCeiling : kLimiterFloatCeiling;
  return ClampCounter<Sample>(result.channels, result.delayFrames, outputGain, ceiling);
}

// With 1000 source frames, blocks of 512 and a delay of 48, the first block is 512 frames, the
// second 488 read plus 24 of silence, the third the other 24, so 1048 are written. The next pass
// finds nothing left and ends the loop.
template <class Sample>
bool runBlocks(Stream& stream, const RunSetup& setup, AudioSource& source, WavWriter& writer, RunResult& result,
               std::string& error) {
  const int32_t channels = source.channels();
  const size_t blockSamples = static_cast<size_t>(setup.blockFrames) * static_cast<size_t>(channels);
  std::vector<Sample> in(blockSamples), out(blockSamples);
  InputReader<Sample> reader(source);
  ClampCounter<Sample> clampCounter = clampCounterFor<Sample>(setup, result);
  Progress progress(source.frames(), source.sampleRate());
  int64_t tailLeft = result.delayFrames;
  bool sourceEnded = false;
  for (;;) {
    int64_t frames = 0;
    if (!sourceEnded) {
      frames = reader.read(in.data(), setup.blockFrames);
      if (frames < 0) {
        error = "cannot read " + source.name();
        return false;
      }
      // A short read counts as the end, so a source must fill every block but its last; when the
      // length is a multiple of the block, the following read returns 0.
      sourceEnded = frames < setup.blockFrames;
    }
    if (sourceEnded) {
      const int64_t tail = std::min<int64_t>(setup.blockFrames - frames, tailLeft);
      // Overwrites what the buffer still holds from the previous block.
      std::fill(in.begin() + frames * channels, in.begin() + (frames + tail) * channels, Sample{});
      tailLeft -= tail;
      frames += tail;
    }
    if (frames == 0) {
      break;
    }
    const int32_t blockFrames = static_cast<int32_t>(frames);
    processBlock(stream, in.data(), out.data(), channels, blockFrames);
    accumulatePeaks(out, channels, frames, result.peakOut);
    if (!result.passThrough) {
      clampCounter.add(in.data(), out.data(), frames * channels);
    }
    if (!writer.write(out.data(), blockFrames, error)) {
      return false;
    }
    result.framesWritten += frames;
    // Counts input frames, so the silent tail does not move the line.
    progress.update(reader.figures().frames);
  }
  progress.finish();
  result.input = reader.figures();
  result.clampedOutputSamples = clampCounter.clamped();
  return true;
}

}  // namespace

bool runLimiter(OrvProcFunction* function, const RunSetup& setup, AudioSource& source, WavWriter& writer,
                RunResult& result, std::string& error) {
  result.channels = source.channels();
  result.passThrough = setup.entry == EntryPoint::Chm && result.channels == 2;
  // Must be set before runBlocks, which takes the tail length and the clamp counter's delay from
  // it.
  result.delayFrames = result.passThrough ? 0 : lookaheadFrames(setup.limiter);

  Stream stream(function, setup.entry, coefficientWords(setup));
  startAtUnity(stream, setup.limiter);
  if (setup.entry == EntryPoint::Nqs) {
    setWordFloat(stream.states().data(), kNqsStatePatternSign, setup.patternSign);
  }
  const bool ok = setup.format == SampleFormat::Int16 ? runBlocks<int16_t>(stream, setup, source, writer, result, error)
                                                      : runBlocks<float>(stream, setup, source, writer, result, error);
  // Copied even after an error, as the stream ends with this function.
  result.states = stream.states();
  return ok;
}

}  // namespace orvhost
