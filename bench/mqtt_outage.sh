#!/bin/bash
# dalvexd across a broker outage: eight simulated scales whose weights change several times a
# second, published to a Mosquitto broker on loopback that goes away for OUTAGE seconds and
# comes back with nothing retained. Prints the daemon's resident memory before, at the end of
# and after the outage, and what reaches a subscriber once the broker is back: a backlog of
# what happened meanwhile shows as a burst far above the rate of the changes themselves.
#
#   bench/mqtt_outage.sh BUILD_DIR [OUTAGE_SECONDS]    (default 180)
#
# BUILD_DIR holds daemon/dalvexd and tools/dalvex-scale-sim (a Release build for figures that
# mean something). Needs mosquitto, mosquitto_sub and curl. Everything listens on 127.0.0.1.
set -euo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR [OUTAGE_SECONDS]}" && pwd)
outage=${2:-180}
daemon=$build/daemon/dalvexd
sim=$build/tools/dalvex-scale-sim
broker=$(command -v mosquitto || echo /usr/sbin/mosquitto)
work=$(mktemp -d /tmp/dalvexd-outage-XXXXXX)
chmod 0755 "$work"
pids=()
broker_pid=

cleanup() {
    for pid in "${pids[@]}" $broker_pid; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
rss_kb() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }

mqtt_port=$(free_port)
http_port=$(free_port)
# The broker's log tells every publication it gets, with the second it came (its own clock,
# whoever subscribes or not). Run N logs to broker-N.log.
start_broker() {
    printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$mqtt_port" \
        >"$work/broker.conf"
    printf 'log_dest file %s\nlog_type all\n' "$work/broker-$1.log" >>"$work/broker.conf"
    # Started as root, the broker writes as its own user.
    install -m 0666 /dev/null "$work/broker-$1.log"
    "$broker" -c "$work/broker.conf" >/dev/null 2>&1 &
    broker_pid=$!
    for _ in $(seq 100); do
        rc=0
        mosquitto_sub -h 127.0.0.1 -p "$mqtt_port" -t probe -W 1 -C 1 -R >/dev/null 2>&1 || rc=$?
        [ $rc -ne 1 ] && break # 1: not connected; anything else: the broker is up
        sleep 0.1
    done
}
# Publications of the daemon in a broker log, as "SECOND COUNT" lines.
per_second() { awk -F: '/Received PUBLISH from dalvexd-bench/ { ++n[$1] } END { for (s in n) print s, n[s] }' "$1" | sort -n; }
start_broker 1

# Eight scales of the continuous model 0 on COM1..COM8 in the daemon's working directory, each
# fed a new weight every 200 ms.
for n in 1 2 3 4 5 6 7 8; do
    mkfifo "$work/weights$n"
    "$sim" --model 0 --link "$work/COM$n" --weight 1 <"$work/weights$n" >/dev/null 2>&1 &
    pids+=($!)
    (
        exec 3>"$work/weights$n"
        i=0
        while :; do
            i=$(((i + 1) % 1000))
            echo "w $n.$i" >&3 || exit 0
            sleep 0.2
        done
    ) &
    pids+=($!)
done
for n in 1 2 3 4 5 6 7 8; do
    for _ in $(seq 100); do [ -e "$work/COM$n" ] && break; sleep 0.1; done
done

"$daemon" --data-dir "$work" --listen "127.0.0.1:$http_port" --mqtt "127.0.0.1:$mqtt_port" \
    --node bench --mqtt-heartbeat 1 >"$work/daemon.log" 2>&1 &
daemon_pid=$!
pids+=($daemon_pid)
url=http://127.0.0.1:$http_port
for _ in $(seq 300); do curl -sf "$url/v1/status" >/dev/null && break; sleep 0.1; done
for slot in 0 1 2 3 4 5 6 7; do
    curl -sf -X PUT "$url/v1/scales/$slot" \
        -d "{\"model\": 0, \"link\": \"serial\", \"port\": $((slot + 1)), \"baud\": 9600}" \
        >/dev/null
done

# The rate while connected, over 20 s once every slot reads.
sleep 30
rss_before=$(rss_kb $daemon_pid)
steady=$(per_second "$work/broker-1.log" | tail -n 21 | head -n 20 | awk '{ t += $2 } END { printf "%.1f", t / NR }')

kill "$broker_pid"
wait "$broker_pid" 2>/dev/null || true
broker_pid=
echo "broker down for $outage s (8 slots changing, heartbeat every second)" >&2
sleep "$outage"
rss_outage=$(rss_kb $daemon_pid)

start_broker 2
# What the daemon publishes in the 60 s after the broker's return (it tries again within 30 s).
sleep 60
rss_after=$(rss_kb $daemon_pid)
kill -0 $daemon_pid 2>/dev/null || { echo "dalvexd ended" >&2; cat "$work/daemon.log" >&2; exit 1; }
per_second "$work/broker-2.log" >"$work/after"
grep -q . "$work/after" || { echo "nothing came after the broker was back" >&2; exit 1; }
# The first two seconds of the reconnection, and the largest second after them.
read -r burst rest_max < <(awk 'NR == 1 { first = $1 }
    { if ($1 - first < 2) b += $2; else if ($2 > m) m = $2 }
    END { printf "%d %d\n", b, m }' "$work/after")
heartbeats=$(grep -c "Received PUBLISH from dalvexd-bench.*'dalvex/bench/heartbeat'" \
    "$work/broker-2.log" || true)
cat <<EOF
outage_seconds               $outage
steady_publications_per_s    $steady
first_2s_after_reconnect     $burst
busiest_second_after_that    $rest_max
heartbeats_after_reconnect   $heartbeats (60 s, one a second once connected)
rss_kb_before                $rss_before
rss_kb_end_of_outage         $rss_outage
rss_kb_60s_after_reconnect   $rss_after
EOF
