#!/usr/bin/env bash
# Sets up the machine, builds every deliverable and runs every test, in the
# build trees of CMakePresets.json: the 32-bit Linux build (and clang-tidy
# on its sources), the same build under AddressSanitizer and
# UndefinedBehaviorSanitizer, the build whose engine checks its fast paths
# (the engine and NQS suites only), and the Windows build under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh

jobs=$(nproc)
build_and_test() {
  local preset=$1
  cmake --preset "$preset" >"build-$preset.log" 2>&1 || { cat "build-$preset.log"; exit 1; }
  rm -f "build-$preset.log"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
}

build_and_test linux
# The checks of .clang-tidy, on the sources of the Linux tree's compile commands.
run-clang-tidy -p build/linux -quiet -j "$jobs" "$root/(Code|bench|fixedstring|host|tests|tools)/"
build_and_test linux-sanitize
build_and_test linux-check

bash scripts/test-windows.sh
