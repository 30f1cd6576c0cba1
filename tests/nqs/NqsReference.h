// A plain model of OrvNQSproc, written step by step for the tests and
// compiled with SSE2. It works on the same host records as the library.
#pragma once

#include <cstdint>

#include "OrvDoubleSteps.h"
#include "OrvInterface.h"

namespace orvtest {

// One call, in the caller's MXCSR (the caller sets the build's denormal
// mode). kExtended rounds every double step first to the x87 unit's
// precision and then to double, as a build whose doubles run on the x87
// unit does; kOnce rounds once.
void referenceNqs(DoubleSteps steps, const BufferStruct* input, int32_t channels, int32_t frames,
                  const BufferStruct* output, int32_t* framesDone, const void* coefs, void* states,
                  const ExternStruct* ext);

}  // namespace orvtest
