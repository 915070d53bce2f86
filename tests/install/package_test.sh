#!/usr/bin/env bash
# The Debian packages as a system administrator meets them: builds them (scripts/package.sh,
# which also runs lintian), installs the library alone without recommended packages and checks
# that nothing of Qt comes with it, installs every package, builds C clients against the
# installed files (CMake package, pkg-config, plain cc) and runs them, the installed reader and
# the Python package against the installed simulator, checks that the library loads its
# installed UI module (Kestrom under Xvfb), then purges the packages and checks that
# no file, directory or loader cache entry of theirs is left. Needs root (it installs packages);
# as another user it says so and ends with status 0.
# Usage: package_test.sh [--no-build]   (--no-build: use the packages in build/package)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/tests/install
# shellcheck source=tests/install/common.sh
source "$here/common.sh"
packages=(libdalvex0 libdalvex0-ui libdalvex-dev dalvex-tools kestrom dalvexd)

if [ "$(id -u)" -ne 0 ]; then
  echo "package test skipped: it installs and removes Debian packages, which needs root"
  exit 0
fi
fail() {
  echo "package test: $*" >&2
  exit 1
}
# The machine has one package database: a second run of this test (another clone's test
# command, say) waits here for the first to purge its packages instead of failing on them.
exec 9>/run/lock/dalvex-package-test.lock
flock 9
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "installed"; then
    fail "$package is installed already; this test installs and purges the packages itself"
  fi
done

out=$root/build/package
if [ "${1:-}" != "--no-build" ]; then
  echo "== building the packages (and lintian)"
  "$root/scripts/package.sh"
fi
version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
deb() { echo "$out/${1}_${version}_${arch}.deb"; }
for package in "${packages[@]}"; do
  [ -f "$(deb "$package")" ] || fail "$(deb "$package") was not built"
done

lib=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
work=$(mktemp -d "${TMPDIR:-/tmp}/dalvex-package-XXXXXX")
sim_pid=""
purge() {
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${packages[@]}" >/dev/null 2>&1 || true
}
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  purge
  rm -rf "$work"
}
trap cleanup EXIT
apt_install() {
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; fail "apt-get install $* failed"; }
}

echo "== headless install: libdalvex0 without recommended packages"
apt_install --no-install-recommends "$(deb libdalvex0)"
closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
  --no-replaces --no-enhances libdalvex0 | grep -v '^ ' | grep -v '^<' | sort -u)
echo "libdalvex0 depends on: $(dpkg-query -W -f='${Depends}' libdalvex0)"
echo "dependency closure: $(echo "$closure" | tr '\n' ' ')"
if grep -qi 'qt' <<<"$closure"; then fail "libdalvex0 pulls in Qt: $(grep -i qt <<<"$closure")"; fi
[ -f "$lib/libDalvex.so.0" ] ||
  fail "libDalvex.so.0 is not installed"
ldconfig -p | grep -q 'libDalvex.so.0 ' || fail "the loader's cache does not know libDalvex.so.0"

echo "== every package"
apt_install "$(deb libdalvex0-ui)" "$(deb libdalvex-dev)" "$(deb dalvex-tools)" "$(deb kestrom)" \
  "$(deb dalvexd)"
for package in "${packages[@]}"; do
  echo "$package: $(dpkg-query -W -f='${Installed-Size}' "$package") KiB installed"
done
[ -f "$lib/dalvex/libDalvexUi.so" ] || fail "the UI module is not in $lib/dalvex"
[ ! -e "$lib/libDalvexUi.so" ] || fail "the UI module is in the public library directory"
for program in dalvex-read dalvex-scale-sim dalvex-config Kestrom; do
  command -v "$program" >/dev/null || fail "$program is not on the PATH"
  man -w "$program" >/dev/null 2>&1 || [ -f "/usr/share/man/man1/$program.1.gz" ] ||
    fail "$program has no manual page"
  [ "$("$program" --version)" = "$program $version" ] || fail "$program --version"
done
[ -f /usr/share/applications/kestrom.desktop ] || fail "Kestrom has no desktop entry"
# The service: its program, manual page, unit, and the user it runs as (in the dialout group).
[ "$(dalvexd --version)" = "dalvexd $version" ] || fail "dalvexd --version"
[ -f /usr/share/man/man8/dalvexd.8.gz ] || fail "dalvexd has no manual page"
unit=$(pkg-config --variable=systemdsystemunitdir systemd)/dalvexd.service
[ -f "$unit" ] || fail "dalvexd has no service unit"
# The unit as systemd reads it (without a running manager), and its sandbox's exposure: "OK"
# (below 3.0) on systemd-analyze's scale.
systemd-analyze verify --man=no "$unit" || fail "systemd-analyze verify finds faults in $unit"
exposure=$(systemd-analyze security --offline=yes "$unit" 2>&1 | tail -n 1)
echo "dalvexd.service: $exposure"
systemd-analyze security --offline=yes --threshold=29 "$unit" >/dev/null 2>&1 ||
  fail "the service's exposure is above 2.9: $exposure"
id -nG dalvex 2>/dev/null | grep -qw dialout || fail "the service's user dalvex is not in dialout"
# The installed programs run against the installed library, without RUNPATH.
! readelf -d /usr/bin/dalvex-read | grep -q 'R.*PATH' || fail "dalvex-read carries a RUNPATH"
loads_library /usr/bin/dalvex-read "$lib/libDalvex.so.0" || fail "dalvex-read does not load the installed library"
files=$(dpkg -L "${packages[@]}" | sort -u)

echo "== clients against the installed files"
flags=(-std=c11 -Wall -Wextra -Wpedantic -Werror)
cmake -S "$here/consumer" -B "$work/cmake-client" -DDALVEX_EXPECTED_VERSION="$version" \
  >"$work/cmake.log" 2>&1 && cmake --build "$work/cmake-client" >>"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log" >&2; fail "the CMake client does not build"; }
# shellcheck disable=SC2046  # pkg-config prints several words on purpose
cc "${flags[@]}" "$here/consumer/consumer.c" -o "$work/pkgconfig-client" \
  $(pkg-config --cflags --libs dalvex)
cc "${flags[@]}" "$here/consumer/consumer.c" -o "$work/cc-client" -lDalvex

mkdir "$work/run"
cd "$work/run"
start_simulator dalvex-scale-sim
run_clients "$version" "$lib/libDalvex.so.0" "$work/cmake-client/consumer" \
  "$work/pkgconfig-client" "$work/cc-client"
output=$(dalvex-read --port 1 --model 0 --count 1 --format json) ||
  fail "the installed reader failed: $output"
echo "dalvex-read: $output"
grep -q '"net":12.34' <<<"$output" || fail "the installed reader read no 12.34 kg"
# The Python package over the installed library (found by the system's loader).
python_example=$(
  cd "$work/run" && env -u DALVEX_LIBRARY PYTHONPATH="$root/python" PYTHONDONTWRITEBYTECODE=1 \
    /usr/bin/python3 - <<'PYTHON'
import dalvex
with dalvex.Slot(0, model=0, port=1, baud=9600) as scale:
    r = scale.reading()
    print(r.status.name, r.gross, r.tare, r.net)
print(dalvex.library().path)
PYTHON
) || fail "the Python example failed"
echo "python: $python_example"
grep -q '^STABLE 13.34 1.0 12.34$' <<<"$python_example" || fail "the Python example read otherwise"
kill -TERM "$sim_pid"
wait "$sim_pid" || true
sim_pid=""
cd "$root"

echo "== the library finds its installed UI module"
# Kestrom set to start reading by itself with slot 0 not configured: the library's error box
# must appear, shown by the module from the library's private directory (without the module
# the library writes "a interface gráfica não pôde ser carregada" on standard error).
mkdir "$work/gui"
cd "$work/gui"
printf '1\r\n0\r\n' >LocalPars
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  Kestrom >kestrom.log 2>&1 &
  pid=$!
  shown=1
  for _ in $(seq 150); do
    if xwininfo -root -tree | grep -q "\"Erro\""; then shown=0; break; fi
    sleep 0.2
  done
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null
  exit "$shown"' || { cat kestrom.log >&2; fail "no error box from the installed library"; }
! grep -q "não pôde ser carregada" kestrom.log || { cat kestrom.log >&2; fail "the UI module was not loaded"; }
cd "$root"

echo "== purge"
purge
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "installed"; then
    fail "$package is still installed"
  fi
done
left=()
while IFS= read -r path; do
  [ "$path" != "/." ] || continue
  # Directories shared with the system (/usr, /usr/bin, ...) stay, those of our own do not.
  if [ -e "$path" ] && { [ ! -d "$path" ] || [ -z "$(dpkg -S "$path" 2>/dev/null)" ]; }; then
    left+=("$path")
  fi
done <<<"$files"
((${#left[@]} == 0)) || fail "left after purge: ${left[*]}"
! ldconfig -p | grep -q libDalvex || fail "the loader's cache still knows libDalvex"
echo "package test passed"
