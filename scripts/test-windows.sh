#!/usr/bin/env bash
# The Windows stage of scripts/test.sh: Dalvex.dll for x64 and x86, built with mingw-w64, its
# imports and exports checked, and its suites and the DLL client test run under Wine in
# prefixes of their own (tests/windows). Needs the Linux build's simulator:
#   scripts/test-windows.sh SIMULATOR
# A kernel without 32-bit program support cannot run the x86 Wine: the x86 DLL is then built
# and checked, its suites are not run (and the line says so).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
simulator=${1:?usage: test-windows.sh SIMULATOR (the Linux build\'s dalvex-scale-sim)}
# Wine's processes and the wineserver each take a share; the suites are few.
jobs=4

for arch in x86_64 i686; do
  build="$root/build/win-$arch"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDALVEX_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-$arch.cmake" \
    -DDALVEX_SCALE_SIMULATOR="$simulator" >/dev/null
  cmake --build "$build" -j "$(nproc)"
  if [ "$arch" = i686 ] && ! /usr/lib/wine/wineserver32 --version >/dev/null 2>&1; then
    echo "x86: built; this kernel runs no 32-bit programs, so only the DLL's file is checked"
    ctest --test-dir "$build" -R DllImportsAndExports --output-on-failure --timeout 300
    continue
  fi
  ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 300
done
