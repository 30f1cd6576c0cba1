// The core clock as it runs now (turbo included), measured by timing a
// chain of dependent integer additions: one cycle each on every x86 core.
#pragma once

namespace orvbench {

double measuredCoreClockHz();

}  // namespace orvbench
