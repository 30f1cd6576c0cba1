// A plain model of OrvNQSproc, written step by step for the tests and
// compiled with SSE2. It works on the same host records as the library.
#pragma once

#include <cstdint>

#include "OrvInterface.h"

namespace nqstest {

// Where the library's double-precision steps run. X87 rounds every double
// step first to the x87 unit's precision and then to double, as a build
// whose doubles run on the x87 unit does; Sse2 rounds once.
enum class DoubleUnit { Sse2, X87 };

// One call, in the caller's MXCSR (the caller sets the build's denormal mode).
void referenceNqs(DoubleUnit unit, const BufferStruct* input, int32_t channels, int32_t frames,
                  const BufferStruct* output, int32_t* framesDone, const void* coefs, void* states,
                  const ExternStruct* ext);

}  // namespace nqstest
