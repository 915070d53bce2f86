#!/usr/bin/env bash
# Takes the README's picture of Kestrom reading a simulated scale: an X server of its own
# (Xvfb), the scale simulator on COM1 in a temporary working directory, slot 0 stored for it,
# Kestrom started there, and the window captured with imagemagick once the export file shows
# that stable readings are displayed.
#   screenshot.sh [output.png]   (default docs/kestrom-reading.png)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/docs/kestrom-reading.png}")

if [ -z "${KESTROM_SCREENSHOT_INSIDE_X:-}" ]; then
  "$root/scripts/build.sh" >/dev/null
  mkdir -p "$(dirname "$out")"
  KESTROM_SCREENSHOT_INSIDE_X=1 exec "$root/tests/monitor/with_x_server.sh" "$0" "$out"
fi

tools=$root/build/release/tools
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrom-shot-XXXXXX")
sim_pid=""
kestrom_pid=""
cleanup() {
  for pid in $kestrom_pid $sim_pid; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

"$tools/dalvex-scale-sim" --model 0 --link COM1 --weight 12.34 --tare 1 --decimals 2 \
  </dev/null >simulator.log 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  if [ -L COM1 ]; then break; fi
  sleep 0.1
done
"$tools/dalvex-read" --mode slot --slot 0 --port 1 --model 0 --count 1 --save >/dev/null
# Start reading by itself, and write records so the script can see the window reading. With
# no window manager on this server, the minimise that follows the start leaves it in view.
printf '1\r\n1\r\n' >LocalPars

"$root/build/release/monitor/Kestrom" >kestrom.log 2>&1 &
kestrom_pid=$!
for _ in $(seq 200); do
  if grep -q '^2;' kestr.txt 2>/dev/null; then break; fi
  sleep 0.1
done
if ! grep -q '^2;' kestr.txt 2>/dev/null; then
  cat kestrom.log >&2
  echo "screenshot: Kestrom shows no stable reading" >&2
  exit 1
fi
sleep 0.5
window=$(xwininfo -root -tree | grep -F '"Interface Gráfica Dalvex"' | awk '{print $1}' | head -n1)
import -window "$window" "$out"
echo "$out"
