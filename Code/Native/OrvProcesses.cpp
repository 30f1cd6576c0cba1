// The limiter engine: the three exported entry points and the engine's
// load-time initialisation. Everything else lives in the headers beside
// this file and is inlined into the entry points.
//
// Build settings (per deliverable, from the table of deliverables):
//   ORV_DENORMAL_MODE  0 none, 1 flush-to-zero, 2 flush-to-zero plus
//                      denormals-are-zero where the processor supports it
//   instruction set    -mno-sse (x87), -msse (SSE floats, x87 doubles), -msse2

#include <cstdint>

#include "OrvChannelLimiters.h"
#include "OrvInterface.h"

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

ORV_EXPORT void OrvNQSproc(const BufferStruct* /*input*/, int32_t /*channels*/, int32_t frames,
                           const BufferStruct* /*output*/, uint32_t /*reserved*/, int32_t* framesDone,
                           const void* /*coefs*/, void* /*states*/, const ExternStruct* /*ext*/) {
  *framesDone = frames;
}
