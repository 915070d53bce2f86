#!/usr/bin/env bash
# Builds the library and the tools (optimised, without sanitizers) into build/release.
# Installs the needed Debian packages first when they are missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DDALVEX_SANITIZE= -DDALVEX_BUILD_TESTS=OFF -DDALVEX_BUILD_BENCH=OFF >/dev/null
cmake --build "$root/build/release"
