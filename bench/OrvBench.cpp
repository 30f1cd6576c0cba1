// Frames per second, ns and cycles per frame of the entry points of real
// deliverables, each loaded by its file and called through its export.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

#include "OrvBenchCase.h"
#include "OrvBenchClock.h"
#include "OrvBenchSignal.h"
#include "OrvStream.h"

namespace orvbench {

namespace {

// Opens each build's library on first use and keeps it in a static map, so later cases share one
// handle. The map owns the library, and the pointer returned must not be deleted. After a failed
// open the slot is reset to null, so the next case for that build tries again instead of getting a
// library that never opened; the caller then receives null, with error passed to open for the
// reason.
const orvhost::Library* library(Build build, std::string& error) {
  static std::map<Build, std::unique_ptr<orvhost::Library>> loaded;
  std::unique_ptr<orvhost::Library>& slot = loaded[build];
  if (!slot) {
    slot = std::make_unique<orvhost::Library>();
    if (!slot->open(libraryPath(build), error)) {
      slot.reset();
      return nullptr;
    }
  }
  return slot.get();
}

// Runs the timed loop; returns the seconds it took.
template <class Sample>
double processBlocks(benchmark::State& state, orvhost::Stream& stream, const std::vector<Sample>& signal,
                     int32_t channels, int32_t block) {
  // Room for two channels whatever the channel count, and reused for each block, so no allocation
  // falls inside the timed loop.
  std::vector<Sample> out(static_cast<size_t>(block) * 2);
  const int32_t format = sizeof(Sample) == 2 ? kFormatInt16 : kFormatFloat32;
  const BufferStruct output = orvhost::interleavedBuffer(out.data(), channels, format);
  int32_t frame = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // The offset is in samples: frame 256 of a stereo case starts at sample 512. A mono case reads
    // the same interleaved data as consecutive samples and so uses only its first half.
    Sample* in = const_cast<Sample*>(signal.data()) + static_cast<size_t>(frame) * static_cast<size_t>(channels);
    const BufferStruct input = orvhost::interleavedBuffer(in, channels, format);
    stream.process(input, channels, block, output);
    // Makes the compiler assume that all memory is read here, so the output counts as used
    // although nothing looks at it.
    benchmark::ClobberMemory();
    frame += block;
    // Wraps before a block could run past the signal. With blocks of 4096 the last one starts at
    // frame 61440, after which frame becomes 65536 and returns to 0. This needs a block no longer
    // than kSignalFrames.
    if (frame + block > kSignalFrames) {
      frame = 0;
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs one registered case: finds the entry point, prepares signal and stream outside the timed
// part, then turns the seconds from processBlocks into per-frame figures. A missing library or
// entry point marks the case as failed and returns before the loop starts.
void runCase(benchmark::State& state, BenchCase c) {
  std::string error;
  const orvhost::Library* lib = library(c.build, error);
  OrvProcFunction* function = lib != nullptr ? lib->entry(entryOf(c.path)) : nullptr;
  if (function == nullptr) {
    state.SkipWithError(lib == nullptr ? error.c_str() : "entry point missing");
    return;
  }
  // Built once by the first case that gets this far and then shared, so every case of a format and
  // input kind reads identical samples.
  static const std::vector<float> loudFloat = loudFloatSignal();
  static const std::vector<int16_t> loudInt16 = loudInt16Signal();
  static const std::vector<float> denormal = denormalFloatSignal();

  // A new stream for each call, so no case starts from the limiter state that another one left
  // behind.
  orvhost::Stream stream(function, entryOf(c.path), coefficientWords(c));
  const int32_t channels = channelsOf(c.path);
  const double seconds = c.int16
                             ? processBlocks(state, stream, loudInt16, channels, c.block)
                             : processBlocks(state, stream, c.denormalInput ? denormal : loudFloat, channels, c.block);

  // One iteration is one block. For example, 1,000,000 iterations of 256 frames in 2.56 s are 256
  // million frames, or 10 ns per frame, and at 3 GHz 30 cycles per frame.
  const double frames = static_cast<double>(state.iterations()) * c.block;
  // Measured once and kept, so all cases are scaled by the same clock; main takes its own
  // measurement for the line it prints.
  static const double cyclesPerSecond = measuredCoreClockHz();
  state.SetItemsProcessed(static_cast<int64_t>(frames));
  // Cycles at the core clock measured when the program starts.
  state.counters["ns/frame"] = seconds * 1e9 / frames;
  state.counters["cycles/frame"] = seconds * cyclesPerSecond / frames;
}

// The case is handed over by value, so a temporary BenchCase is fine here. The prefix keeps names
// distinct where two groups hold the same case, as KEY/ and TABLE/ do, and lets a filter pick a
// group.
void add(const BenchCase& c, const std::string& prefix = "") {
  benchmark::RegisterBenchmark((prefix + caseName(c)).c_str(), runCase, c);
}

void registerAll() {
  // The key figure: linked stereo, float, look-ahead 64, smoother 16/0/8, blocks of 256.
  add(BenchCase{}, "KEY/");

  const Path paths[] = {Path::Chs2,      Path::Chs1,       Path::ChmLimiter,       Path::ChmPassThrough,
                        Path::NqsRandom, Path::NqsPattern, Path::NqsAllpassRandom, Path::NqsAllpassPattern};
  // The full grid: 2 builds, 8 paths, 2 formats, 4 look-aheads and 2 block sizes make 256 cases.
  // Another value in one list multiplies the run time accordingly.
  for (Build build : {Build::A1, Build::B2}) {
    for (Path path : paths) {
      for (bool int16 : {false, true}) {
        for (int32_t lookahead : {1, 64, 1024, 65536}) {
          for (int32_t block : {64, 4096}) {
            add(BenchCase{path, int16, lookahead, block, build, false});
          }
        }
      }
    }
  }

  // Every limiting path on the key figure's load, for ratios to it.
  const Path tablePaths[] = {Path::Chs2,          Path::Chs1,
                             Path::ChmLimiter,    Path::NqsRandom,
                             Path::NqsPattern,    Path::NqsAllpassRandom,
                             Path::NqsMonoRandom, Path::NqsMonoAllpassRandom};
  for (Path path : tablePaths) {
    for (bool int16 : {false, true}) {
      add(BenchCase{path, int16, 64, 256, Build::A1, false}, "TABLE/");
    }
  }

  // Denormal input: the build without a denormal mode against the FTZ/DAZ build.
  for (Build build : {Build::B1, Build::A1}) {
    for (Path path : {Path::Chs2, Path::ChmLimiter, Path::NqsRandom}) {
      for (bool denormalInput : {false, true}) {
        add(BenchCase{path, false, 64, 4096, build, denormalInput}, "DENORMAL/");
      }
    }
  }
}

}  // namespace

}  // namespace orvbench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows, so whatever is left is a mistyped option and ends
  // the program before anything is measured.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  std::printf("core clock, measured: %.0f MHz\n", orvbench::measuredCoreClockHz() / 1e6);
  // Has to come before RunSpecifiedBenchmarks, which runs only what is registered by then.
  orvbench::registerAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
