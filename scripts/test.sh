#!/usr/bin/env bash
# Runs the whole test suite: the sources' formatting, then everything under AddressSanitizer and
# UndefinedBehaviorSanitizer (the Python package's pytest suite included), then the threaded
# suites again under ThreadSanitizer, then the Debian packages (when run as root), a short run of
# the fuzzers, and Dalvex.dll under Wine. Installs what it needs first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$root/scripts/install-deps.sh"

# (The comma locale some suites run under is made by the suite itself, in its build tree.)

echo "== Formatting (the project's .clang-format; scripts/format.sh formats)"
"$root/scripts/format.sh" --check

echo "== Clang thread-safety analysis (the library's objects only)"
cmake -S "$root" -B "$root/build/clang" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDALVEX_WERROR=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-Wthread-safety -Werror" \
  -DDALVEX_BUILD_TESTS=OFF -DDALVEX_BUILD_BENCH=OFF -DDALVEX_BUILD_TOOLS=OFF >/dev/null
cmake --build "$root/build/clang" -j "$jobs" --target DalvexCore

# The suppression files name third-party libraries only (the display stack under Qt).
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:suppressions=$root/tests/asan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S "$root" -B "$root/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDALVEX_WERROR=ON \
  -DDALVEX_SANITIZE=address,undefined >/dev/null
cmake --build "$root/build/asan" -j "$jobs"
ctest --test-dir "$root/build/asan" -j "$jobs" --output-on-failure --timeout 300

echo "== ThreadSanitizer (threaded suites; the tools too: dalvexd's suites play the simulator)"
cmake -S "$root" -B "$root/build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDALVEX_WERROR=ON \
  -DDALVEX_SANITIZE=thread -DDALVEX_BUILD_BENCH=OFF -DDALVEX_BUILD_TOOLS=ON \
  -DDALVEX_THREADED_TESTS_ONLY=ON >/dev/null
cmake --build "$root/build/tsan" -j "$jobs"
# ThreadSanitizer needs a fixed address layout on kernels with high mmap randomisation.
setarch "$(uname -m)" -R ctest --test-dir "$root/build/tsan" -L threaded -j "$jobs" \
  --output-on-failure --timeout 300

echo "== Debian packages: build, lintian, install, clients, purge (as root; skipped otherwise)"
"$root/tests/install/package_test.sh"

echo "== Fuzzing (a short fixed run of each libFuzzer target; scripts/fuzz.sh runs them longer)"
DALVEX_WERROR=ON "$root/scripts/fuzz.sh" --runs 10000

echo "== Windows: Dalvex.dll (x64 and x86) with mingw-w64, its suites and a client under Wine"
"$root/scripts/test-windows.sh" "$root/build/asan/tools/dalvex-scale-sim"
