/*
 * Times a register-only loop three times and reports the fastest attempt as the clock rate.
 */
#include "OrvBenchClock.h"

#include <chrono>
#include <cstdint>

namespace orvbench {

double measuredCoreClockHz() {
  constexpr uint32_t kRounds = 50000000;  // four additions each
  double best = 0.0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    uint32_t value = 0, rounds = kRounds;
    const auto start = std::chrono::steady_clock::now();
    // The volatile keeps the loop although value is never read.
    asm volatile(
        "1:\n"
        "  addl $1, %0\n"
        "  addl $1, %0\n"
        "  addl $1, %0\n"
        "  addl $1, %0\n"
        "  subl $1, %1\n"
        "  jnz 1b\n"
        : "+r"(value), "+r"(rounds));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // 200 million additions in 0.05 s give 4 GHz.
    const double hz = 4.0 * kRounds / seconds;
    // Interruptions only lengthen an attempt, so the highest rate is the closest.
    best = hz > best ? hz : best;
  }
  return best;
}

}  // namespace orvbench
