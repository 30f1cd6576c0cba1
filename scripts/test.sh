#!/usr/bin/env bash
# Sets up the machine, builds every deliverable and runs every test:
# the 32-bit Linux build, the same build under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the Windows build under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh

jobs=$(nproc)
build_and_test() {
  local name=$1
  shift
  cmake -S . -B "build/$name" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"build-$name.log" 2>&1 ||
    { cat "build-$name.log"; exit 1; }
  rm -f "build-$name.log"
  cmake --build "build/$name" -j "$jobs"
  (cd "build/$name" && ctest --output-on-failure -j "$jobs")
}

build_and_test linux -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-linux-i686.cmake
build_and_test linux-sanitize -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-linux-i686.cmake -DORV_SANITIZE=ON

if [ -f scripts/test-windows.sh ]; then
  bash scripts/test-windows.sh
fi
