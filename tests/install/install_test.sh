#!/usr/bin/env bash
# Installs the build into a temporary prefix as a user would (cmake --install --prefix), checks
# the layout (versioned soname, one public header with its version, CMake package, pkg-config
# file, UI module in the library's private directory, tools and their manual pages), then
# builds a C11 client three ways: through find_package(Dalvex), through pkg-config, and with
# plain cc. Each client, and the installed
# reader, reads the installed simulator's scale through the installed library.
# Usage: install_test.sh BUILD_DIR VERSION LIBDIR [SANITIZERS]
set -euo pipefail
build=$1
version=$2
libdir=$3
sanitize=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/install/common.sh
source "$here/common.sh"
major=${version%%.*}

work=$(mktemp -d "${TMPDIR:-/tmp}/dalvex-install-XXXXXX")
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "install test: $*" >&2
  exit 1
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || {
  cat "$work/install.log" >&2
  fail "cmake --install failed"
}
lib=$prefix/$libdir

echo "== layout"
[ -f "$lib/libDalvex.so.$version" ] && [ ! -L "$lib/libDalvex.so.$version" ] ||
  fail "libDalvex.so.$version missing"
[ "$(readlink "$lib/libDalvex.so.$major")" = "libDalvex.so.$version" ] ||
  fail "libDalvex.so.$major does not point at libDalvex.so.$version"
[ "$(readlink "$lib/libDalvex.so")" = "libDalvex.so.$major" ] ||
  fail "libDalvex.so does not point at libDalvex.so.$major"
soname=$(readelf -d "$lib/libDalvex.so.$version" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = "libDalvex.so.$major" ] || fail "soname is '$soname'"
if [ -e "$build/library/libDalvexUi.so" ]; then
  [ -f "$lib/dalvex/libDalvexUi.so" ] || fail "the UI module is not in the library's directory dalvex/"
fi
# Only versioned libraries (and the link for linking) in the public library directory.
unversioned=$(cd "$lib" && find . -maxdepth 1 -name '*.so' ! -name libDalvex.so)
[ -z "$unversioned" ] || fail "unversioned libraries in $lib: $unversioned"
headers=$(cd "$prefix/include" && find . -type f | sort)
[ "$headers" = "./dalvex/Dalvex.h" ] || fail "installed headers: $headers"
grep -q "#define DALVEX_VERSION_STRING \"$version\"" "$prefix/include/dalvex/Dalvex.h" ||
  fail "the installed header does not carry version $version"
! grep -q '@' "$prefix/include/dalvex/Dalvex.h" || fail "the installed header keeps a placeholder"
[ -f "$lib/cmake/Dalvex/DalvexConfig.cmake" ] && [ -f "$lib/cmake/Dalvex/DalvexConfigVersion.cmake" ] ||
  fail "the CMake package is missing"
for tool in dalvex-scale-sim dalvex-read dalvex-config; do
  [ -x "$prefix/bin/$tool" ] || fail "$tool is not installed"
  [ -f "$prefix/share/man/man1/$tool.1" ] || fail "$tool has no manual page"
done
[ -f "$prefix/share/doc/dalvex/examples/60-dalvex-scale.rules.example" ] ||
  fail "the example udev rule is not installed"
export PKG_CONFIG_PATH=$lib/pkgconfig
[ "$(pkg-config --modversion dalvex)" = "$version" ] || fail "pkg-config gives another version"
[ "$(pkg-config --variable=libdir dalvex)" = "$lib" ] || fail "dalvex.pc names another prefix"

flags=(-std=c11 -Wall -Wextra -Wpedantic -Werror)
sanitizer_flags=()
if [ -n "$sanitize" ]; then sanitizer_flags=(-fsanitize="$sanitize" -fno-omit-frame-pointer); fi

echo "== CMake client"
cmake -S "$here/consumer" -B "$work/cmake-client" -DCMAKE_PREFIX_PATH="$prefix" \
  -DDALVEX_EXPECTED_VERSION="$version" -DCMAKE_C_FLAGS="${sanitizer_flags[*]}" \
  -DCMAKE_EXE_LINKER_FLAGS="${sanitizer_flags[*]}" >"$work/cmake-client.log" 2>&1 ||
  { cat "$work/cmake-client.log" >&2; fail "find_package(Dalvex) failed"; }
cmake --build "$work/cmake-client" >>"$work/cmake-client.log" 2>&1 ||
  { cat "$work/cmake-client.log" >&2; fail "the CMake client does not build"; }

echo "== pkg-config client"
# shellcheck disable=SC2046  # pkg-config prints several words on purpose
cc "${flags[@]}" "${sanitizer_flags[@]}" "$here/consumer/consumer.c" -o "$work/pkgconfig-client" \
  $(pkg-config --cflags --libs dalvex) -Wl,-rpath,"$(pkg-config --variable=libdir dalvex)"

echo "== plain cc client"
cc "${flags[@]}" "${sanitizer_flags[@]}" -I"$prefix/include" "$here/consumer/consumer.c" \
  -o "$work/cc-client" -L"$lib" -lDalvex -Wl,-rpath,"$lib"

echo "== reading the installed simulator"
mkdir "$work/run"
cd "$work/run"
start_simulator "$prefix/bin/dalvex-scale-sim"
# The clients and the installed reader run against the installed library, not the build tree's
# (the reader through its RUNPATH $ORIGIN/../lib).
run_clients "$version" "$lib/libDalvex.so.$major" "$work/cmake-client/consumer" \
  "$work/pkgconfig-client" "$work/cc-client"
loads_library "$prefix/bin/dalvex-read" "$lib/libDalvex.so.$major" ||
  fail "the installed reader loads another libDalvex"
output=$("$prefix/bin/dalvex-read" --mode slot --slot 0 --port 1 --model 0 --count 1 --save) ||
  fail "the installed reader failed: $output"
echo "dalvex-read: $output"
grep -q 'net=12.34' <<<"$output" || fail "the installed reader read no 12.34 kg"
echo "install test passed"
