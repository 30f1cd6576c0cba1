// The limiter engine: the three exported entry points and the engine's
// load-time initialisation. Everything else lives in the headers beside
// this file and is inlined into the entry points.
//
// Build settings (per deliverable, from the table of deliverables):
//   ORV_DENORMAL_MODE  0 none, 1 flush-to-zero, 2 flush-to-zero plus
//                      denormals-are-zero where the processor supports it
//   instruction set    -mno-sse (x87), -msse (SSE floats, x87 doubles), -msse2
//   ORV_FAST_PATHS, ORV_CHECK_FAST_PATHS  see OrvFastPathConfig.h

#include <cstdint>
#include <cstring>

#include "OrvChannelLimiters.h"
#include "OrvFastPathCheck.h"
#include "OrvFastPathConfig.h"
#include "OrvInterface.h"
#include "OrvRequantisingLimiter.h"
#if ORV_DENORMAL_MODE != 0
#include "OrvDenormalGuard.h"
#endif

// Hosts of 32-bit x86 code may call with a stack aligned to 4 bytes only;
// every export realigns it before any SSE spill.
#define ORV_EXPORT extern "C" __attribute__((visibility("default"), force_align_arg_pointer, cdecl))

ORV_EXPORT void OrvCHSproc(const BufferStruct* input, int32_t channels, int32_t frames, const BufferStruct* output,
                           uint32_t /*reserved*/, int32_t* framesDone, const void* coefs, void* states,
                           const ExternStruct* ext) {
  orv::processChs(input, channels, frames, output, framesDone, coefs, states, ext);
}

ORV_EXPORT void OrvCHMproc(const BufferStruct* input, int32_t channels, int32_t frames, const BufferStruct* output,
                           uint32_t /*reserved*/, int32_t* framesDone, const void* coefs, void* states,
                           const ExternStruct* ext) {
  orv::processChm(input, channels, frames, output, framesDone, coefs, states, ext);
}

ORV_EXPORT void OrvNQSproc(const BufferStruct* input, int32_t channels, int32_t frames, const BufferStruct* output,
                           uint32_t /*reserved*/, int32_t* framesDone, const void* coefs, void* states,
                           const ExternStruct* ext) {
#if ORV_DENORMAL_MODE != 0
  const orv::CVectorDenormalizer guard;
#endif
  orv::processNqs(input, channels, frames, output, framesDone, coefs, states, ext);
}

#if ORV_CHECK_FAST_PATHS
// The check build only: copies the number of calls each frame path took
// since load into counts[0 .. capacity - 1] (in FramePath order) and
// returns the number of paths.
ORV_EXPORT int32_t OrvCheckedPathCounts(uint32_t* counts, int32_t capacity) {
  for (int32_t i = 0; i < capacity && i < orv::kFramePathCount; ++i) {
    counts[i] = orv::gFramePathCalls[i].load(std::memory_order_relaxed);
  }
  return orv::kFramePathCount;
}
#endif

#if ORV_DENORMAL_MODE == 2
namespace orv {
namespace {

// Reads the MXCSR mask from an FXSAVE image (the word at byte 28): bit 6
// set means the register accepts denormals-are-zero. Every deliverable
// that runs this is built for SSE2, which implies FXSAVE.
bool processorSupportsDenormalsAreZero() {
  unsigned char buffer[528];
  std::memset(buffer, 0, sizeof buffer);
  const uintptr_t misalignment = reinterpret_cast<uintptr_t>(buffer) & 15u;
  unsigned char* image = buffer + ((16u - misalignment) & 15u);
  asm volatile("fxsave (%0)" : : "r"(image) : "memory");
  uint32_t mask;
  std::memcpy(&mask, image + 28, sizeof mask);
  return (mask & kMxcsrDenormalsAreZero) != 0;
}

// Runs from the library's static initialisation, before a host can call.
struct DenormalsAreZeroProbe {
  DenormalsAreZeroProbe() {
    GDAZChecker = false;
    if (processorSupportsDenormalsAreZero()) {
      GDAZChecker = true;
    }
  }
};

const DenormalsAreZeroProbe gDenormalsAreZeroProbe;

}  // namespace
}  // namespace orv
#endif
