#!/usr/bin/env bash
# Runs the Windows client test CLIENT.exe under Wine against simulated scales:
#   com_scales.sh SIMULATOR CLIENT.exe [gtest options]
# SIMULATOR is the Linux build's dalvex-scale-sim. Serial scales play on pseudo-terminals that
# the prefix's HKLM\Software\Wine\Ports maps to COM ports (Wine makes its COM devices from those
# entries when it starts, so the wineserver is restarted after they are written); TCP scales
# listen on 127.0.0.1. Everything started here ends with the script.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
simulator=$1
client=$2
shift 2
wine="$here/run-wine.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/dalvex-wine-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  exec 3>&-
  "$wine" --stop
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/ports" "$work/client"

# The simulators read commands on standard input: a FIFO this script holds open, silent.
mkfifo "$work/commands"
exec 3<>"$work/commands"

# Starts a simulator and waits for its "ready: ..." line in $work/NAME.out.
start() {
  local name=$1
  shift
  "$simulator" "$@" <&3 >"$work/$name.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do
    if grep -q '^ready: ' "$work/$name.out" 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  echo "simulator $name did not start:" >&2
  cat "$work/$name.out" >&2
  exit 1
}
pts() { readlink "$work/ports/$1"; }
# A free loopback port below 10000 (the parameter store keeps four digits).
free_port() {
  python3 -c '
import random, socket
for port in random.sample(range(2000, 10000), 8000):
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        continue
    print(port)
    break'
}

start continuous --model 1 --link "$work/ports/COM1" --weight 12.5
start request --model 13 --link "$work/ports/COM2" --weight 3.25
start price --model 9 --link "$work/ports/COM3" --weight 1.5
start vanishing --model 1 --link "$work/ports/COM5" --weight 12.5
vanishing_pid=${pids[-1]}
tcp=$(free_port)
start tcp --model 1 --tcp "$tcp" --weight 12.5
# A silent line: a pseudo-terminal whose far end says nothing.
python3 -c '
import os, pty, sys, time
master, slave = pty.openpty()
os.symlink(os.ttyname(slave), sys.argv[1])
time.sleep(3600)' "$work/ports/COM4" &
pids+=($!)
for _ in $(seq 200); do [ -L "$work/ports/COM4" ] && break; sleep 0.05; done
# A loopback port nobody listens on.
refused=$(free_port)

# The client asks for the vanishing port to go by creating this file.
control="$work/client/vanish-now"
(
  while [ ! -e "$control" ]; do sleep 0.05; done
  kill "$vanishing_pid"
) &
pids+=($!)

# The COM ports of the prefix (the wineserver restarted, so that Wine makes them anew).
"$wine" --stop
for n in 1 2 3 4 5; do
  "$wine" reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /d "$(pts "COM$n")" /f >/dev/null
done
"$wine" --stop

cd "$work/client"
export DALVEX_COM_CONTINUOUS=1 DALVEX_COM_REQUEST=2 DALVEX_COM_PRICE=3 DALVEX_COM_SILENT=4
export DALVEX_COM_VANISHING=5 DALVEX_VANISH_CONTROL=vanish-now
export DALVEX_TCP_CONTINUOUS=$tcp DALVEX_TCP_REFUSED=$refused
# The client finds Dalvex.dll beside itself.
"$wine" "$client" "$@"
