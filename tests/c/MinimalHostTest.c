/*
 * The README's minimal host, taken from the README as it stands, compiled
 * as C11 and run against the deliverable given on the command line
 * (--library=FILE; the other suites' options are accepted and unused).
 */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "OrvInterface.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

/* The example calls OrvCHSproc by name, as a host linked with the library
 * does; here the name stands for the entry point of the loaded file. */
static OrvProcFunction* loadedChs;
#define OrvCHSproc loadedChs

enum { kQuietFrames = 1024, kFrames = 4096, kLookahead = 64 };
static const float kThreshold = 0.891f, kQuiet = 0.25f;

static int loadChs(const char* path) {
  void* symbol = NULL;
#if defined(_WIN32)
  HMODULE module = LoadLibraryA(path);
  if (module != NULL) {
    FARPROC proc = GetProcAddress(module, "OrvCHSproc");
    memcpy(&symbol, &proc, sizeof symbol);
  }
#else
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle != NULL) {
    symbol = dlsym(handle, "OrvCHSproc");
  }
#endif
  memcpy(&loadedChs, &symbol, sizeof loadedChs);
  return loadedChs != NULL;
}

/* The README's example on `frames` interleaved stereo frames of `samples`,
 * in place; returns what framesDone received. */
static int32_t runExample(float* samples, int32_t frames) {
#include "ReadmeMinimalHost.inc"
  return done;
}

int main(int argc, char** argv) {
  const char* path = NULL;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--library=", 10) == 0) {
      path = argv[i] + 10;
    }
  }
  if (path == NULL) {
    fprintf(stderr, "usage: %s --library=FILE\n", argv[0]);
    return 2;
  }
  if (!loadChs(path)) {
    fprintf(stderr, "%s: cannot load OrvCHSproc\n", path);
    return 2;
  }

  /* A quiet level, then the same shape far above the threshold; channel 0
   * positive, channel 1 negative. */
  static float input[2 * kFrames], samples[2 * kFrames];
  for (int k = 0; k < kFrames; ++k) {
    const float amplitude = k < kQuietFrames ? kQuiet : 2.0f;
    input[2 * k] = amplitude * (0.75f + 0.25f * sinf(0.05f * (float)k));
    input[2 * k + 1] = -amplitude * (0.75f + 0.25f * cosf(0.03f * (float)k));
  }
  memcpy(samples, input, sizeof samples);

  int failures = 0;
  const int32_t done = runExample(samples, kFrames);
  if (done != kFrames) {
    fprintf(stderr, "framesDone %d, expected %d\n", (int)done, (int)kFrames);
    ++failures;
  }
  /* The loud part comes out delayed by the look-ahead, and held at the
   * threshold: no peak above it (beyond the small overshoot of a
   * power-of-two look-ahead), and none far below. */
  int firstLoud = -1;
  float peak = 0.0f;
  for (int i = 0; i < 2 * kFrames; ++i) {
    const float magnitude = fabsf(samples[i]);
    if (firstLoud < 0 && magnitude > kQuiet) {
      firstLoud = i / 2;
    }
    peak = fmaxf(peak, magnitude);
  }
  if (firstLoud != kQuietFrames + kLookahead) {
    fprintf(stderr, "the loud part comes out at frame %d, expected %d\n", firstLoud, kQuietFrames + kLookahead);
    ++failures;
  }
  if (!(peak <= kThreshold * 1.0001f && peak >= kThreshold * 0.99f)) {
    fprintf(stderr, "peak %.9g, expected the threshold %.9g\n", peak, kThreshold);
    ++failures;
  }

  printf("%s: the README's minimal host %s\n", path, failures == 0 ? "limits as described" : "FAILED");
  return failures == 0 ? 0 : 1;
}
