#!/usr/bin/env bash
# Builds the Debian package dalvex_<version>_<arch>.deb of the library, its header and
# CMake/pkg-config files, the UI module, the tools and the monitor, installed under /usr.
# Optimised, without sanitizers, in build/package; the package is left in build/package.
# Install it with `sudo apt install ./build/package/dalvex_*.deb`, remove it with
# `sudo apt remove dalvex`.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/package" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX=/usr -DDALVEX_SANITIZE= -DDALVEX_BUILD_TESTS=OFF \
  -DDALVEX_BUILD_BENCH=OFF >/dev/null
cmake --build "$root/build/package"
(cd "$root/build/package" && cpack -G DEB)
ls "$root"/build/package/dalvex_*.deb
