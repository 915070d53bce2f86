#!/usr/bin/env bash
# Demonstration without hardware: plays a model-0 scale (QMT continuous frame) on COM1 with
# the scale simulator, in a temporary working directory, stores it as slot 0 and reads it
# with dalvex-read through the library's slot API (InicializaLeitura, ObtemInformacao,
# FinalizaLeitura) until Ctrl-C. Arguments go to the reader, e.g. --count 5.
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

echo "Simulated scale (model 0) on $work/COM1; Ctrl-C stops." >&2
"$tools/dalvex-read" --mode slot --slot 0 --port 1 --model 0 "$@"
