// Which fast paths a build compiles in, and their names.
//
// Build switches (from CMake, both 0 or 1):
//   ORV_FAST_PATHS        0 builds the literal frame loops only
//   ORV_CHECK_FAST_PATHS  1 runs the literal loop after every fast-path
//                         call on the same host memory and aborts on the
//                         first difference (OrvFastPathCheck.h)
// The SSE2 paths need SSE2; the pipeline's asm blocks need 32-bit x86 and
// GCC, which every SSE2 deliverable is built with.
#pragma once

#include <cstdint>

#if !defined(ORV_FAST_PATHS)
#define ORV_FAST_PATHS 1
#endif
#if !defined(ORV_CHECK_FAST_PATHS)
#define ORV_CHECK_FAST_PATHS 0
#endif

#if ORV_FAST_PATHS && defined(__SSE2__)
#define ORV_SSE2_PATHS 1
#else
#define ORV_SSE2_PATHS 0
#endif

#if ORV_SSE2_PATHS && defined(__i386__) && defined(__GNUC__)
#define ORV_PIPELINE_PATH 1
#else
#define ORV_PIPELINE_PATH 0
#endif

namespace orv {

// The paths a limiting call can take. The numbers are the positions of
// the check build's call counters (OrvCheckedPathCounts); keep them.
enum class FramePath : int32_t {
  kLiteral = 0,                      // the literal frame loop
  kChsStereoFloatInRunsInterleaved,  // OrvChsStereoInRuns.h, interleaved buffers
  kChsStereoFloatInRunsPlanar,       // OrvChsStereoInRuns.h, channels stepping together
  kChsStereoFloatPipeline,           // OrvChsStereoPipeline.h
  kCount
};

constexpr int32_t kFramePathCount = static_cast<int32_t>(FramePath::kCount);

inline const char* framePathName(FramePath path) {
  switch (path) {
    case FramePath::kLiteral:
      return "literal loop";
    case FramePath::kChsStereoFloatInRunsInterleaved:
      return "OrvCHSproc stereo float in runs, interleaved";
    case FramePath::kChsStereoFloatInRunsPlanar:
      return "OrvCHSproc stereo float in runs, planar";
    case FramePath::kChsStereoFloatPipeline:
      return "OrvCHSproc stereo float pipeline";
    case FramePath::kCount:
      break;
  }
  return "unknown path";
}

}  // namespace orv
