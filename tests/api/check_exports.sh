#!/usr/bin/env bash
# A library exports exactly the functions its public header declares: no more (internal code
# stays hidden), no fewer (every declared function can be found by clients), each under the
# linkage it is declared with. Declarations are the header's lines
#   DALVEX_API <result> WINAPI Name(...      exported under the plain C name "Name";
#   DALVEX_CXX_API <result> WINAPI Name(...  exported under its C++ name, "Name(<parameters>)".
# Exports are compared by their demangled names (nm -DC), C++ ones marked "(C++)".
set -euo pipefail
library=$1
header=$2

declared=$(grep -oE '^DALVEX(_CXX)?_API [^(]*WINAPI [A-Za-z0-9_]+\(' "$header" |
  sed -E 's/^DALVEX_API .*WINAPI ([A-Za-z0-9_]+)\($/\1/; s/^DALVEX_CXX_API .*WINAPI ([A-Za-z0-9_]+)\($/\1 (C++)/' |
  sort)
exported=$(nm -DC --defined-only "$library" | cut -d' ' -f3- |
  sed -E 's/^([A-Za-z0-9_:~]+)\(.*$/\1 (C++)/' | sort)

if [ -z "$declared" ]; then
  echo "no declarations found in $header"
  exit 1
fi
if [ "$exported" != "$declared" ]; then
  diff <(echo "$declared") <(echo "$exported") | grep '^[<>]' |
    sed 's/^</declared, not exported:/; s/^>/exported, not declared:/'
  exit 1
fi
echo "$(echo "$exported" | wc -l) exports match the header"
