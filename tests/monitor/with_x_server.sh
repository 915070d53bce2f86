#!/usr/bin/env bash
# Runs a command on an X server of its own: Xvfb on a display number the server picks itself
# (so parallel tests never collide), optionally with a notification-area host (trayer).
#   with_x_server.sh [--tray] command [args...]
# The command's exit status is returned; the server and the tray host are stopped after it.
set -euo pipefail

tray=0
if [ "${1:-}" = "--tray" ]; then
  tray=1
  shift
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrom-x-XXXXXX")
xvfb_pid=""
tray_pid=""
cleanup() {
  if [ -n "$tray_pid" ]; then kill "$tray_pid" 2>/dev/null || true; wait "$tray_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# -displayfd: the server chooses a free display and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" \
  2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 300); do
  if [ -s "$work/display" ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then break; fi
  sleep 0.05
done
if [ ! -s "$work/display" ]; then
  cat "$work/xvfb.log" >&2
  echo "with_x_server: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

if [ "$tray" -eq 1 ]; then
  trayer --edge bottom --align right --widthtype request --height 24 --transparent false \
    >"$work/trayer.log" 2>&1 &
  tray_pid=$!
fi

status=0
"$@" || status=$?
exit "$status"
