#!/usr/bin/env bash
# The library exports exactly the functions its public header declares: no more (internal
# code stays hidden), no fewer (every declared function can be found by clients).
set -euo pipefail
library=$1
header=$2
exported=$(nm -D --defined-only "$library" | awk '{print $3}' | sort)
declared=$(grep -oE 'WINAPI [A-Za-z0-9_]+\(' "$header" | sed -E 's/WINAPI ([A-Za-z0-9_]+)\(/\1/' | sort)
if [ "$exported" != "$declared" ]; then
  diff <(echo "$declared") <(echo "$exported") | sed 's/^</declared, not exported:/; s/^>/exported, not declared:/'
  exit 1
fi
echo "$(echo "$exported" | wc -l) exports match the header"
