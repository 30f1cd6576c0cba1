// The check build's call counters per frame path (OrvCheckedPathCounts,
// in the order of the engine's FramePath list).
#pragma once

#include <cstdint>
#include <vector>

namespace orvtest {

// The engine's FramePath positions.
enum class FramePath : int32_t {
  Literal = 0,
  InRunsInterleaved,
  InRunsPlanar,
  Pipeline,
  ChsMonoKernel,
  ChsStereoInt16Kernel,
  ChmKernel,
  NqsKernel,
  Count
};

using PathCounts = int32_t(uint32_t* counts, int32_t capacity);

// The counters of the export `counts` (OrvCheckedPathCounts of a loaded
// check build), one per frame path.
inline std::vector<uint32_t> checkedPathCounts(void* counts) {
  std::vector<uint32_t> values(16, 0);
  const int32_t paths = reinterpret_cast<PathCounts*>(counts)(values.data(), static_cast<int32_t>(values.size()));
  values.resize(static_cast<size_t>(paths));
  return values;
}

}  // namespace orvtest
