// The check build's comparison of every fast-path call with the literal
// loop, as a codec's check-asm build does: the host memory the call may
// write is gathered before the call; the fast path runs; its results are
// gathered and the memory put back; the literal loop runs on the same
// memory and state; any difference in a sample, a ring cell, a state word
// or a peak aborts with a message naming the path and what differs. The
// literal loop's results are the ones the host gets.
//
// Only the check build compiles this: it allocates and writes the
// process-wide call counters, which the shipped deliverables never do.
#pragma once

#include "OrvFastPathConfig.h"

#if ORV_CHECK_FAST_PATHS
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace orv {

// Calls per path since the library was loaded.
inline std::atomic<uint32_t> gFramePathCalls[kFramePathCount];

inline void countFramePath(FramePath path) {
  gFramePathCalls[static_cast<int32_t>(path)].fetch_add(1, std::memory_order_relaxed);
}

// One stretch of host memory a call reads or writes: `count` elements of
// `elementBytes` bytes, `step` bytes apart (negative steps go backwards).
struct HostSpan {
  const char* name;
  unsigned char* base;
  int32_t count;
  intptr_t step;
  int32_t elementBytes;
};

// The bytes of every element of the spans, in order.
inline std::vector<unsigned char> gatherSpans(const HostSpan* spans, int spanCount) {
  std::vector<unsigned char> bytes;
  for (int i = 0; i < spanCount; ++i) {
    const HostSpan& h = spans[i];
    for (int32_t k = 0; k < h.count; ++k) {
      const unsigned char* e = h.base + static_cast<intptr_t>(k) * h.step;
      bytes.insert(bytes.end(), e, e + h.elementBytes);
    }
  }
  return bytes;
}

// Puts gathered bytes back. Where spans overlap, every copy of a byte was
// gathered at the same moment, so the order does not matter.
inline void scatterSpans(const HostSpan* spans, int spanCount, const std::vector<unsigned char>& bytes) {
  size_t at = 0;
  for (int i = 0; i < spanCount; ++i) {
    const HostSpan& h = spans[i];
    for (int32_t k = 0; k < h.count; ++k) {
      std::memcpy(h.base + static_cast<intptr_t>(k) * h.step, bytes.data() + at, static_cast<size_t>(h.elementBytes));
      at += static_cast<size_t>(h.elementBytes);
    }
  }
}

[[noreturn]] inline void reportFastPathDifference(FramePath path, const char* what, long long index) {
  std::fprintf(stderr, "orv check build: the %s differs from the literal loop in %s, element %lld\n",
               framePathName(path), what, index);
  std::fflush(stderr);
  std::abort();
}

inline void compareSpans(FramePath path, const HostSpan* spans, int spanCount, const std::vector<unsigned char>& fast,
                         const std::vector<unsigned char>& literal) {
  size_t at = 0;
  for (int i = 0; i < spanCount; ++i) {
    const HostSpan& h = spans[i];
    for (int32_t k = 0; k < h.count; ++k) {
      if (std::memcmp(fast.data() + at, literal.data() + at, static_cast<size_t>(h.elementBytes)) != 0) {
        reportFastPathDifference(path, h.name, k);
      }
      at += static_cast<size_t>(h.elementBytes);
    }
  }
}

// Compares two values bit for bit (NaN payloads and signed zeros too).
template <class T>
inline void compareBits(FramePath path, const char* what, const T& fast, const T& literal) {
  if (std::memcmp(&fast, &literal, sizeof(T)) != 0) {
    reportFastPathDifference(path, what, 0);
  }
}

// Runs `fast` and then `literal` on the same host memory and call state
// (`state`, copied for the fast path), compares everything with
// `compareStates(path, fastState, literalState)` and the spans, and leaves
// the literal results in place.
template <class State, class Fast, class Literal>
inline void runCheckedFramePath(FramePath path, const HostSpan* spans, int spanCount, State& state, Fast fast,
                                Literal literal) {
  countFramePath(path);
  const std::vector<unsigned char> before = gatherSpans(spans, spanCount);
  State fastState = state;
  fast(fastState);
  const std::vector<unsigned char> afterFast = gatherSpans(spans, spanCount);
  scatterSpans(spans, spanCount, before);
  literal(state);
  compareSpans(path, spans, spanCount, afterFast, gatherSpans(spans, spanCount));
  compareStates(path, fastState, state);
}

}  // namespace orv
#endif
