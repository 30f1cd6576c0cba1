// Calls an entry point with the stack aligned to 4 bytes only, as a host
// built with another compiler may do: at the call the stack pointer is
// `misalignment` (4, 8 or 12) past a multiple of 16.
#pragma once

#include <cstdint>

#include "OrvInterface.h"

namespace orvtest {

void callMisaligned(OrvProcFunction* function, int misalignment, const BufferStruct* input, int32_t channels,
                    int32_t frames, const BufferStruct* output, int32_t* framesDone, const void* coefs, void* states,
                    const ExternStruct* ext);

}  // namespace orvtest
