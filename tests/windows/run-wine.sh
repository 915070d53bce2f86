#!/usr/bin/env bash
# Runs a Windows program under Wine for the tests (CMAKE_CROSSCOMPILING_EMULATOR of the Windows
# build): `run-wine.sh PROGRAM.exe ARGS...`.
#
# - The prefix is the test run's own: DALVEX_WINEPREFIX (set by the suites' CMake to the build
#   tree's wine-prefix-<arch>), made on first use.
# - Wine never reaches a real serial device: the program (and the wineserver it starts, which
#   is the process that opens devices) runs in a mount namespace of its own where every
#   /dev/ttyS* is /dev/null. COM ports the tests need are mapped to pseudo-terminals through the
#   prefix's HKLM\Software\Wine\Ports entries (tests/windows/com_scales.sh).
# - The programs find Dalvex.dll beside them (the build's bin/).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" = --masked ]; then
  # Inside the namespace: mask the real serial devices, then run Wine.
  shift
  for device in /dev/ttyS*; do
    [ -e "$device" ] && mount --bind /dev/null "$device"
  done
  exec "$@"
fi

program=${1:?usage: run-wine.sh PROGRAM.exe ARGS... | --boot | --stop}
shift
: "${DALVEX_WINEPREFIX:?the prefix of the test run}"
export WINEPREFIX=$DALVEX_WINEPREFIX WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
# No window on any X display the caller may have.
unset DISPLAY WAYLAND_DISPLAY

# One 64-bit prefix runs the 32-bit programs as well (through the 32-bit loader, which needs a
# kernel that runs i386 programs).
export WINEARCH=win64
loader=$(command -v wine64 || echo /usr/lib/wine/wine64)
if [ "$program" != --boot ] && [ "$program" != --stop ] && file -b "$program" | grep -q '^PE32 '; then
  loader=$(command -v wine)
fi

masked() { unshare -m --propagation private "$here/run-wine.sh" --masked "$@"; }

case "$program" in
  --boot)
    # A new prefix for the test run.
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    masked "$loader" wineboot -i >/dev/null 2>&1
    masked wineserver -w
    exit 0
    ;;
  --stop)
    # Nothing of the run is left running.
    wineserver -k 2>/dev/null || true
    exit 0
    ;;
esac

# The wineserver, which opens the devices, starts in a masked namespace too (and its own
# messages go nowhere); one already running is kept.
masked wineserver >/dev/null 2>&1 || true
exec unshare -m --propagation private "$here/run-wine.sh" --masked "$loader" "$program" "$@"
