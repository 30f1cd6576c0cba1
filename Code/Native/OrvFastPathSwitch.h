// Whether this build compiles the SSE2 fast paths of the shared gain
// kernel: SSE2 code for 32-bit x86 (the window histories of the stereo
// pipeline are shared) and the fast paths not switched off
// (ORV_FAST_PATHS=0 builds the literal loops only).
#pragma once

#if defined(__SSE2__) && defined(__i386__) && defined(__GNUC__) && (!defined(ORV_FAST_PATHS) || ORV_FAST_PATHS)
#define ORV_FAST_KERNEL 1
#else
#define ORV_FAST_KERNEL 0
#endif
