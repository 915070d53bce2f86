#!/usr/bin/env bash
# Takes the README's picture of dalvexd's page (docs/dalvexd-page.png): the daemon in demo mode,
# the page in headless Chromium (the page test, which also checks what the page shows).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" >/dev/null
bash "$root/tests/daemon/page_test.sh" "$root/build/release/daemon/dalvexd" \
  "$root/docs/dalvexd-page.png"
