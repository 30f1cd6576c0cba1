// The floating-point mode guard of OrvNQSproc and the flag that the load-time
// probe sets (OrvProcesses.cpp). Compiled only into deliverables whose
// denormal mode is not none (ORV_DENORMAL_MODE 1 or 2); those are built with
// SSE, so the SSE control/status register (MXCSR) exists. The x87 control
// word is never touched.
//
// Part of the engine's single source file: include it from OrvProcesses.cpp only.
#pragma once

#if !defined(ORV_DENORMAL_MODE) || ORV_DENORMAL_MODE == 0
#error "OrvDenormalGuard.h belongs to deliverables with a denormal mode"
#endif

#include <cstdint>

namespace orv {

constexpr uint32_t kMxcsrFlushToZero = 0x8000u;
constexpr uint32_t kMxcsrDenormalsAreZero = 0x40u;

#if ORV_DENORMAL_MODE == 2
namespace {
// True when the processor's MXCSR mask allows denormals-are-zero. Written
// once by the load-time probe, before any entry point can run.
bool GDAZChecker = false;
}  // namespace
#endif

// Saves the calling thread's MXCSR and sets flush-to-zero (and
// denormals-are-zero where supported and wanted); the destructor loads the
// saved value back, sticky status flags included. The memory clobbers keep
// every access to host memory between the two register loads.
class CVectorDenormalizer {
 public:
  CVectorDenormalizer() {
    uint32_t value;
    asm volatile("stmxcsr %0" : "=m"(value) : : "memory");
    savedMxcsr = value;
    value |= kMxcsrFlushToZero;
#if ORV_DENORMAL_MODE == 2
    if (GDAZChecker) {
      value |= kMxcsrDenormalsAreZero;
    }
#endif
    asm volatile("ldmxcsr %0" : : "m"(value) : "memory");
  }

  ~CVectorDenormalizer() { asm volatile("ldmxcsr %0" : : "m"(savedMxcsr) : "memory"); }

  CVectorDenormalizer(const CVectorDenormalizer&) = delete;
  CVectorDenormalizer& operator=(const CVectorDenormalizer&) = delete;

 private:
  uint32_t savedMxcsr;
};

}  // namespace orv
