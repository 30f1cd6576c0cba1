#!/usr/bin/env bash
# The demo command on a copy of the source tree without a build: it builds
# the Linux deliverables and orvhost but no test suite nor GoogleTest, and
# limits the built-in test signal.
# Usage: DemoFromACopy.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$1
work=$2

rm -rf "$work"
mkdir -p "$work/source"
tar -C "$source_dir" --exclude=./build --exclude=./.git -cf - . | tar -C "$work/source" -xf -
(cd "$work/source" && bash scripts/demo.sh) >"$work/demo.out"

fail() {
  echo "demo: $*" >&2
  cat "$work/demo.out" >&2
  exit 1
}
build=$work/source/build/linux
grep -q '^gain reduction: ' "$work/demo.out" || fail "no report"
[ -s "$work/source/build/demo/orvhost-test-signal.limited.wav" ] || fail "no limited test signal"
for name in a1 a2 a3 a4 b1 b2; do
  [ -f "$build/orv_linux_$name.so" ] || fail "orv_linux_$name.so was not built"
done
extra=$(find "$build" \( -name 'libgtest*' -o -name '*_tests' \) -type f)
[ -z "$extra" ] || fail "built more than it runs: $extra"
echo "demo: built the deliverables and orvhost only, and ran it"
