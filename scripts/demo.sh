#!/usr/bin/env bash
# Sets up the machine, builds the 32-bit Linux deliverables and orvhost, and
# limits the built-in test signal with orvhost; extra arguments go to orvhost.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
cmake -S . -B build/linux -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-linux-i686.cmake >build-linux.log 2>&1 ||
  { cat build-linux.log; exit 1; }
rm -f build-linux.log
# Only what the demo runs: orvhost and the Linux deliverables, no test suite.
cmake --build build/linux -j "$(nproc)" --target orvhost \
  orv_linux_a1 orv_linux_a2 orv_linux_a3 orv_linux_a4 orv_linux_b1 orv_linux_b2
mkdir -p build/demo
cd build/demo
../linux/tools/orvhost/orvhost --threshold -6 "$@"
