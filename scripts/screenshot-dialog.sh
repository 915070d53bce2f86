#!/usr/bin/env bash
# Takes screenshots of the library's configuration dialog (ConfiguraBalanca) under a private
# X server (Xvfb), opened by dalvex-config as a client without Qt would open it:
#   docs/config-dialog-serial.png    an unconfigured slot (the defaults, serial)
#   docs/config-dialog-ethernet.png  a slot stored for Ethernet (192.168.000.010, port 1001)
# Builds the release tree first (scripts/build.sh), or uses the build tree given as the only
# argument (e.g. build/asan). Needs xvfb, x11-utils and imagemagick (scripts/install-deps.sh
# installs them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# Inside the X server: opens the dialog of slot $1 in directory $3 with program $2, waits until
# its window is mapped, saves its picture as $4 and closes the program.
shoot() {
  local slot=$1 config=$2 work=$3 out=$4 id="" pid
  (cd "$work" && exec "$config" "$slot") >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 1 300); do
    id=$(xwininfo -root -tree 2>/dev/null |
      awk -v want="balança $slot\"" 'index($0, want) && /[0-9]+x[0-9]+/ { print $1; exit }')
    [ -n "$id" ] && break
    sleep 0.1
  done
  if [ -z "$id" ]; then
    kill "$pid" 2>/dev/null || true
    echo "screenshot-dialog: the dialog of slot $slot did not appear" >&2
    return 1
  fi
  sleep 1  # lets the first paint finish
  import -window "$id" "$out"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

if [ "${1:-}" = "--inside-x" ]; then
  shift
  shoot 0 "$1" "$2" "$3/config-dialog-serial.png"
  shoot 1 "$1" "$2" "$3/config-dialog-ethernet.png"
  exit 0
fi

if [ $# -ge 1 ]; then
  config=$(cd "$1" && pwd)/tools/dalvex-config
else
  "$root/scripts/build.sh" >/dev/null
  config=$root/build/release/tools/dalvex-config
fi
mkdir -p "$root/docs"
work=$(mktemp -d "${TMPDIR:-/tmp}/dalvex-shot-XXXXXX")
trap 'rm -rf "$work"' EXIT
# Slot 1: model 5 over Ethernet at 192.168.000.010, TCP port 1001, COM2 at 9600 kept.
printf '052096001192.168.000.0101001\r\n' >"$work/Sclpars1.sys"

xvfb-run -a -s "-screen 0 800x600x24" "$0" --inside-x "$config" "$work" "$root/docs"
echo "docs/config-dialog-serial.png docs/config-dialog-ethernet.png"
