#!/usr/bin/env bash
# The daemon's page in a real headless browser: dalvexd --demo on a free loopback port, the page
# loaded by Chromium, which must show both simulated scales live (their weights come over the
# WebSocket). With a second argument, also saves a screenshot there.
#   page_test.sh DALVEXD [SCREENSHOT.png]
set -euo pipefail
daemon=$1
screenshot=${2:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/dalvexd-page-XXXXXX")
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$daemon" --demo --listen 127.0.0.1:0 >"$work/out" 2>"$work/err" &
pid=$!
url=""
for _ in $(seq 600); do
  url=$(grep -o 'http://127.0.0.1:[0-9]*/' "$work/out" || true)
  [ -n "$url" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$url" ]; then cat "$work/err" >&2; echo "page_test: the daemon did not start" >&2; exit 1; fi

# A weighing before the page loads, which its list of the last weighings must show.
for _ in $(seq 100); do
  curl -s "${url}v1/scales/0/reading" | grep -q '"stable":true' && break
  sleep 0.1
done
weighing=$(curl -s -X POST "${url}v1/scales/0/weighings")
weighed=$(printf '%s' "$weighing" | grep -o '"id":[0-9]*' | head -1 | cut -d: -f2)
[ -n "$weighed" ] || { echo "page_test: no weighing: $weighing" >&2; exit 1; }

browser=$(command -v chromium || command -v chromium-browser)
flags=(--headless --no-sandbox --disable-gpu --disable-quic --no-first-run
  --disable-background-networking --disable-component-update --disable-sync
  --disable-dev-shm-usage --user-data-dir="$work/profile" --window-size=980,360)
# The browser runs the page's script for a few seconds of virtual time, then prints the DOM.
timeout 120 "$browser" "${flags[@]}" --virtual-time-budget=4000 --dump-dom "$url" \
  >"$work/dom.html" 2>"$work/browser.log" || { cat "$work/browser.log" >&2; exit 1; }

fail() { echo "page_test: $1" >&2; sed -n '/<body/,$p' "$work/dom.html" >&2; exit 1; }
grep -q 'id="connection" class="up">live' "$work/dom.html" || fail "the WebSocket did not connect"
grep -q 'id="slot-0" class="scale reading"' "$work/dom.html" || fail "slot 0 is not shown reading"
grep -q 'id="slot-1" class="scale reading"' "$work/dom.html" || fail "slot 1 is not shown reading"
grep -q '<div class="weight">1,25' "$work/dom.html" || fail "slot 0's weight is not shown"
grep -q '<span class="stable on">' "$work/dom.html" || fail "no stable indicator is lit"
# The weigh buttons are buttons (reached with Tab, pressed with Enter or Space), named per slot;
# slot 0's is greyed: its weight was just weighed.
button() { grep -o "<button type=\"button\" class=\"weigh\" aria-label=\"Weigh slot $1\"[^>]*>" "$work/dom.html"; }
button 1 >/dev/null && ! button 1 | grep -q disabled || fail "slot 1 has no weigh button it may press"
button 0 | grep -q 'disabled=""' || fail "slot 0's weigh button is not greyed after its weighing"
grep -q "<tr><td>$weighed</td>" "$work/dom.html" || fail "the last weighings do not list $weighed"
grep -q 'id="chain" class="holds">holds' "$work/dom.html" || fail "the trail's state is not shown"

if [ -n "$screenshot" ]; then
  rm -rf "$work/profile"
  timeout 120 "$browser" "${flags[@]}" --virtual-time-budget=4000 --hide-scrollbars \
    --screenshot="$screenshot" "$url" >/dev/null 2>"$work/browser.log" ||
    { cat "$work/browser.log" >&2; exit 1; }
fi
echo "page_test: the page shows both scales live"
