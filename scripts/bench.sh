#!/usr/bin/env bash
# Builds the 32-bit Linux tree with the benchmarks and runs them: one table
# of frames per second, ns and cycles per frame. Extra arguments go to the
# benchmark program (e.g. --benchmark_filter=KEY).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
cmake --preset linux -DORV_BUILD_BENCH=ON >build-bench.log 2>&1 || { cat build-bench.log; exit 1; }
rm -f build-bench.log
cmake --build --preset linux -j "$(nproc)"
if [ $# -eq 0 ]; then
  cmake --build build/linux --target bench
else
  build/linux/bench/orv_bench --benchmark_counters_tabular=true "$@"
fi
