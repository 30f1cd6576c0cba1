// orvhost: limits a WAV file through one deliverable of the library.
// Every failure ends with one line on stderr and exit status 1.
#include <cstdio>
#include <filesystem>
#include <memory>

#include "OrvAudioFile.h"
#include "OrvDefaultLibrary.h"
#include "OrvHostOptions.h"
#include "OrvLibrary.h"
#include "OrvLimiterRun.h"
#include "OrvReport.h"
#include "OrvTestSignal.h"

using namespace orvhost;

namespace {

// Returns the exit status as well as printing, so main can report and leave in one statement:
// return fail(...).
int fail(const std::string& message) {
  std::fprintf(stderr, "orvhost: %s\n", message.c_str());
  return 1;
}

// The requantiser rounds to the grid of the output format: steps of 256 on
// the 24-bit grid for 16-bit output, which keeps bits 8 to 23.
RequantiserSettings requantiserFor(const Options& o, SampleFormat format, float& patternSign) {
  RequantiserSettings r;
  const bool int16 = format == SampleFormat::Int16;
  r.quantum = int16 ? 256 : 1;
  // In two's complement -256 has its low eight bits clear and all higher bits set, so masking
  // 0x1234 gives 0x1200; -1 keeps every bit.
  r.outputMask = int16 ? -256 : -1;
  // Without an explicit amplitude the dither is one quantum: 256 for 16-bit output, otherwise 1.
  // With DitherChoice::None an explicit amplitude has no effect.
  r.ditherAmplitude = o.dither == DitherChoice::None ? 0 : o.ditherAmplitude.value_or(r.quantum);
  r.ditherMode = o.dither == DitherChoice::Pattern ? 1 : 0;
  // The pattern: a ramp of period 3 plus a term that alternates every frame.
  r.patternStep = o.dither == DitherChoice::Pattern ? 0.25f : 0.0f;
  // Handed back by reference because the sign is stored in RunSetup, beside the requantiser
  // settings and not in them.
  patternSign = o.dither == DitherChoice::Pattern ? 0.5f : 0.0f;
  // The first coefficient is stored less one: a weight of 1.0 gives 0, and 1.5 gives 0.5. The
  // second is stored as given.
  r.shapeCoef1 = static_cast<float>(o.shapeWeight1 - 1.0);
  r.shapeCoef2 = static_cast<float>(o.shapeWeight2);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error = parseOptions(argc - 1, argv + 1, options);
  if (!error.empty()) {
    return fail(error + " (see --help)");
  }
  // Looked up before the help branch because the usage text is built from it.
  const DefaultLibrary defaultDeliverable = defaultLibrary();
  if (options.help) {
    std::fputs(usageText(defaultDeliverable).c_str(), stdout);
    return 0;
  }

  std::string libraryPath = options.libraryPath.value_or(defaultDeliverable.path);
  if (libraryPath.empty()) {
    return fail("cannot find the orvhost program's own directory for the default library; name one with --library");
  }
  if (libraryPath.find('/') == std::string::npos) {
    // A bare file name means the file here, not a search of the library path.
    libraryPath = "./" + libraryPath;
  }
  Library library;
  if (!library.open(libraryPath, error)) {
    return fail(error);
  }
  // The function comes from the library object, which stays in scope until main returns and so
  // outlasts the run.
  OrvProcFunction* function = library.entry(options.entry);
  if (function == nullptr) {
    return fail("'" + libraryPath + "' does not export " + entryPointName(options.entry));
  }

  std::unique_ptr<AudioSource> source;
  if (options.inputPath.empty()) {
    source = std::make_unique<TestSignal>();
  } else {
    auto reader = std::make_unique<WavReader>();
    if (!reader->open(options.inputPath, error)) {
      return fail(error);
    }
    source = std::move(reader);
  }

  RunDescription run;
  run.libraryPath = libraryPath;
  run.sourceName = source->name();
  run.announcedFrames = source->announcedFrames();
  run.outputPath = std::filesystem::absolute(outputPathFor(options)).lexically_normal().string();
  run.sampleRate = source->sampleRate();
  // A reference into run, so the warnings and the report see the same settings that the limiter
  // ran with.
  RunSetup& setup = run.setup;
  setup.entry = options.entry;
  setup.limiter = options.limiter;
  // The source's rate replaces whatever the options held, and must be in place before validate
  // looks at the limiter settings.
  setup.limiter.sampleRate = source->sampleRate();
  setup.format = options.format.value_or(source->nativeFormat());
  setup.blockFrames = options.blockFrames;
  if (error = validate(setup.limiter); !error.empty()) {
    return fail(error);
  }
  if (options.entry == EntryPoint::Nqs) {
    setup.requantiser = requantiserFor(options, setup.format, setup.patternSign);
    if (error = validate(setup.requantiser); !error.empty()) {
      return fail(error);
    }
    if (error = validateShaping(options); !error.empty()) {
      return fail(error);
    }
  }
  // With an error code, equivalent returns false instead of throwing, so an output that does not
  // exist yet passes. It compares the files themselves, so a link to the input is caught too. This
  // must come before the writer opens the output.
  std::error_code ignored;
  if (!options.inputPath.empty() && std::filesystem::equivalent(options.inputPath, run.outputPath, ignored)) {
    return fail("the output '" + run.outputPath + "' would overwrite the input");
  }
  WavWriter writer;
  if (!writer.open(run.outputPath, source->channels(), source->sampleRate(), setup.format, error)) {
    return fail(error);
  }
  printNotes(stderr, setup, source->channels());
  RunResult result;
  // finish is called only if the run succeeded; whichever step fails, its message is in error.
  if (!runLimiter(function, setup, *source, writer, result, error) || !writer.finish(error)) {
    return fail(error);
  }
  printWarnings(stderr, run, result);
  printReport(stdout, run, result);
  return 0;
}
