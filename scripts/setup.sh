#!/usr/bin/env bash
# Installs what a fresh Debian machine needs to build and test the library:
# the 32-bit x86 toolchain, the mingw-w64 cross compiler, Wine for the
# Windows tests, clang-tidy, and the i386 libraries of the tests,
# benchmarks and host.
# Runs as root; quick when everything is already there.
set -euo pipefail

packages=(
  cmake ninja-build g++ g++-multilib googletest clang clang-tidy
  g++-mingw-w64-i686-posix wine wine32:i386 python3-pefile
  libbenchmark-dev:i386 libsndfile1-dev:i386
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages (${missing[*]}); run this script as root" >&2
  exit 1
fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
