#!/usr/bin/env bash
# Demonstration without hardware: plays a model-0 scale (QMT continuous frame) on COM1 with
# the scale simulator, in a temporary working directory, and stores it as slot 0.
#  - With a display: opens Kestrom there, set to start reading by itself (it then goes to the
#    notification area, or is minimised where the desktop has none). The demo ends with it.
#  - Without one: reads the scale with dalvex-read through the library's slot API
#    (InicializaLeitura, ObtemInformacao, FinalizaLeitura) until Ctrl-C. Arguments go to the
#    reader, e.g. --count 5.
# The simulator's own output is kept in simulator.log beside COM1 while the demo runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

log=$(mktemp)
if ! "$root/scripts/build.sh" >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  echo "run-demo: the build failed" >&2
  exit 1
fi
rm -f "$log"
tools=$root/build/release/tools
monitor=$root/build/release/monitor/Kestrom

work=$(mktemp -d "${TMPDIR:-/tmp}/dalvex-demo-XXXXXX")
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

cd "$work"
"$tools/dalvex-scale-sim" --model 0 --link COM1 --weight 12.34 --tare 1 \
  </dev/null >simulator.log 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  if [ -L COM1 ] || ! kill -0 "$sim_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ ! -L COM1 ]; then
  cat simulator.log >&2
  echo "run-demo: the simulator did not start" >&2
  exit 1
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ "${1:-}" != "--count" ]; then
  # One reading stores slot 0 (Sclpars0.sys) and shows the scale answers.
  "$tools/dalvex-read" --mode slot --slot 0 --port 1 --model 0 --count 1 --save
  printf '1\r\n0\r\n' >LocalPars  # "Iniciar lendo a balança" on
  echo "Kestrom reads the simulated scale (model 0) on $work/COM1. It starts in the" \
    "notification area (or minimised): double-click its icon or restore its window." >&2
  "$monitor"
else
  echo "Simulated scale (model 0) on $work/COM1; Ctrl-C stops." >&2
  "$tools/dalvex-read" --mode slot --slot 0 --port 1 --model 0 --save "$@"
fi
