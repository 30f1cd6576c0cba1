// How a reference model rounds each double-precision step of the library.
#pragma once

namespace orvtest {

enum class DoubleSteps {
  kOnce,      // once, to double (SSE2 arithmetic)
  kExtended,  // to the x87 extended format, then to double (x87 arithmetic)
};

}  // namespace orvtest
