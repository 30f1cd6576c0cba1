/*
 * Writes the text around a run to the given stream: notes on the settings, the report with meters
 * and peaks, and warnings about the audio. The functions only read their arguments and keep
 * nothing between calls. printNotes needs just the setup and the channel count, so it can be
 * called before the run; the other two need a RunResult. The level and gain meters come from the
 * state words, the peaks and counts from figures that the run gathered itself.
 */
#include "OrvReport.h"

#include <cmath>

namespace orvhost {

namespace {

// Indices of the meter words in the state block, by channel; -1 marks a channel that the entry
// point has no meter for.
struct MeterWords {
  int levelIn[2], levelOut[2], gainMeter;
};

MeterWords meterWords(EntryPoint entry) {
  switch (entry) {
    case EntryPoint::Chm:
      return {{kChmStateLevelIn0, -1}, {kChmStateLevelOut0, -1}, kChmStateGainMeter};
    case EntryPoint::Nqs:
      return {{kNqsStateLevelIn0, kNqsStateLevelIn1}, {kNqsStateLevelOut0, kNqsStateLevelOut1}, kNqsStateGainMeter};
    case EntryPoint::Chs:
      break;
  }
  return {{kChsStateLevelIn0, kChsStateLevelIn1}, {kChsStateLevelOut0, kChsStateLevelOut1}, kChsStateGainMeter};
}

// 1.0 gives 0.00 and 0.5 gives -6.02. Zero is caught before the logarithm, and the negated test
// also catches NaN, which prints as nan, like a negative value.
std::string dbText(double linear) {
  if (!(linear > 0.0)) {
    return linear == 0.0 ? "-inf" : "nan";
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", 20.0 * std::log10(linear));
  return text;
}

void printMeterRow(std::FILE* out, const char* name, int channel, const uint32_t* states, int levelWord) {
  const double level = wordFloat(states, levelWord);
  // The hold value lies in the word right after the level.
  const double hold = wordFloat(states, levelWord + 1);
  std::fprintf(out, "  %-3s %d   %9s %9s\n", name, channel, dbText(level).c_str(), dbText(hold).c_str());
}

}  // namespace

void printReport(std::FILE* out, const RunDescription& run, const RunResult& result) {
  const RunSetup& s = run.setup;
  std::fprintf(out, "orvhost: %s of %s\n", entryPointName(s.entry), run.libraryPath.c_str());
  std::fprintf(out, "  input:    %s, %d channel%s, %d Hz\n", run.sourceName.c_str(), result.channels,
               result.channels == 1 ? "" : "s", run.sampleRate);
  // The look-ahead printed here is the setting; in a pass-through run the delay on the output line
  // is 0 all the same.
  std::fprintf(out,
               "  settings: threshold %.2f dBFS, release %g ms, look-ahead %g ms (%d frames), gain %.2f dB, "
               "%s samples in blocks of %d frames\n",
               s.limiter.thresholdDb, s.limiter.releaseMs, s.limiter.lookaheadMs, lookaheadFrames(s.limiter),
               s.limiter.outputGainDb, sampleFormatName(s.format), s.blockFrames);
  std::fprintf(out, "  output:   wrote %s, %lld frames (delayed by %d)\n", run.outputPath.c_str(),
               static_cast<long long>(result.framesWritten), result.delayFrames);

  const MeterWords words = meterWords(s.entry);
  const uint32_t* states = result.states.data();
  // Chm has one metered channel even when the audio has two; its second index is -1 and must not
  // be read.
  const int meteredChannels = s.entry == EntryPoint::Chm ? 1 : result.channels;
  std::fprintf(out, "meters (dBFS)  level      hold\n");
  for (int c = 0; c < meteredChannels; ++c) {
    printMeterRow(out, "in", c, states, words.levelIn[c]);
  }
  for (int c = 0; c < meteredChannels; ++c) {
    printMeterRow(out, "out", c, states, words.levelOut[c]);
  }
  if (result.passThrough) {
    std::fprintf(out, "gain reduction: none (two channels pass through %s unlimited)\n", entryPointName(s.entry));
  } else {
    // The deepest reduction as a negated gain: -1.0 is none, 0.0 silence.
    const double deepest = -static_cast<double>(wordFloat(states, words.gainMeter));
    if (deepest > 0.0) {
      // A meter of -0.5 gives 6.02 dB. Subtracting from 0.0 makes a gain of exactly 1.0 come out
      // as 0.0, where a unary minus would give -0.0.
      const double reductionDb = 0.0 - 20.0 * std::log10(deepest);
      std::fprintf(out, "gain reduction: %.2f dB at most\n", reductionDb == 0.0 ? 0.0 : reductionDb);
    } else {
      std::fprintf(out, "gain reduction: full (silence)\n");
    }
  }
  std::fprintf(out, "peaks (dBFS):  input");
  for (int c = 0; c < result.channels; ++c) {
    std::fprintf(out, " %s", dbText(result.input.peak[c]).c_str());
  }
  std::fprintf(out, ", output");
  for (int c = 0; c < result.channels; ++c) {
    std::fprintf(out, " %s", dbText(result.peakOut[c]).c_str());
  }
  std::fprintf(out, "\n");
}

void printNotes(std::FILE* out, const RunSetup& setup, int32_t channels) {
  if (setup.entry == EntryPoint::Chm && channels == 2) {
    std::fprintf(out, "orvhost: note: OrvCHMproc limits one channel only; two channels pass through unchanged\n");
    // Nothing is limited in this case, so the look-ahead note below would not apply.
    return;
  }
  // Peaks stay at the threshold once every smoother tap sees them in time.
  const int32_t lookahead = lookaheadFrames(setup.limiter);
  // With rampLength 8 and flatLength 16 this is 30: a look-ahead of 29 frames brings the note, 30
  // does not.
  const int32_t ceilingLookahead = 2 * setup.limiter.rampLength + setup.limiter.flatLength - 2;
  if (lookahead < ceilingLookahead) {
    std::fprintf(out,
                 "orvhost: note: a look-ahead of %d frames is shorter than %d: peaks may overshoot the threshold\n",
                 lookahead, ceilingLookahead);
  }
}

void printWarnings(std::FILE* out, const RunDescription& run, const RunResult& result) {
  const InputFigures& input = result.input;
  if (input.nonFiniteSamples > 0) {
    std::fprintf(out, "orvhost: warning: %lld of %lld input samples are not finite (NaN or infinite)\n",
                 static_cast<long long>(input.nonFiniteSamples),
                 static_cast<long long>(input.frames * result.channels));
  }
  // Compared only when the header's count is known; a source with more frames than announced
  // brings no warning.
  if (run.announcedFrames && input.frames < *run.announcedFrames) {
    std::fprintf(out, "orvhost: warning: '%s' announces %lld frames, but only %lld could be read\n",
                 run.sourceName.c_str(), static_cast<long long>(*run.announcedFrames),
                 static_cast<long long>(input.frames));
  }
  if (result.clampedOutputSamples > 0) {
    // The total includes the delayed tail, as framesWritten does.
    std::fprintf(out, "orvhost: warning: %lld of %lld output samples were clamped at full scale\n",
                 static_cast<long long>(result.clampedOutputSamples),
                 static_cast<long long>(result.framesWritten * result.channels));
  }
}

}  // namespace orvhost
