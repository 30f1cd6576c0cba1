#include "OrvReport.h"

#include <cmath>

namespace orvhost {

namespace {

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
  const double hold = wordFloat(states, levelWord + 1);
  std::fprintf(out, "  %-3s %d   %9s %9s\n", name, channel, dbText(level).c_str(), dbText(hold).c_str());
}

}  // namespace

void printReport(std::FILE* out, const RunDescription& run, const RunResult& result) {
  const RunSetup& s = run.setup;
  std::fprintf(out, "orvhost: %s of %s\n", entryPointName(s.entry), run.libraryPath.c_str());
  std::fprintf(out, "  input:    %s, %d channel%s, %d Hz\n", run.sourceName.c_str(), result.channels,
               result.channels == 1 ? "" : "s", run.sampleRate);
  std::fprintf(out,
               "  settings: threshold %.2f dBFS, release %g ms, look-ahead %g ms (%d frames), gain %.2f dB, "
               "%s samples in blocks of %d frames\n",
               s.limiter.thresholdDb, s.limiter.releaseMs, s.limiter.lookaheadMs, lookaheadFrames(s.limiter),
               s.limiter.outputGainDb, sampleFormatName(s.format), s.blockFrames);
  std::fprintf(out, "  output:   wrote %s, %lld frames (delayed by %d)\n", run.outputPath.c_str(),
               static_cast<long long>(result.framesWritten), result.delayFrames);

  const MeterWords words = meterWords(s.entry);
  const uint32_t* states = result.states.data();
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
      const double reductionDb = 0.0 - 20.0 * std::log10(deepest);
      std::fprintf(out, "gain reduction: %.2f dB at most\n", reductionDb == 0.0 ? 0.0 : reductionDb);
    } else {
      std::fprintf(out, "gain reduction: full (silence)\n");
    }
  }
  std::fprintf(out, "peaks (dBFS):  input");
  for (int c = 0; c < result.channels; ++c) {
    std::fprintf(out, " %s", dbText(result.peakIn[c]).c_str());
  }
  std::fprintf(out, ", output");
  for (int c = 0; c < result.channels; ++c) {
    std::fprintf(out, " %s", dbText(result.peakOut[c]).c_str());
  }
  std::fprintf(out, "\n");
}

}  // namespace orvhost
