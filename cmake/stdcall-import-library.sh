#!/usr/bin/env bash
# Makes the x86 import library of Dalvex.dll. The DLL exports its stdcall functions undecorated
# (--kill-at), but a mingw client still calls them by their decorated names (AttachScale@24):
# the import library maps each decorated name to the undecorated export. The sizes come from
# the library's objects.
# Usage: stdcall-import-library.sh NM DLLTOOL DEF OUT.a OBJECT...
set -euo pipefail
nm=$1 dlltool=$2 def=$3 out=$4
shift 4
decorated=$(mktemp)
trap 'rm -f "$decorated"' EXIT
symbols=$("$nm" --defined-only "$@" | awk '$2 == "T" { print $3 }' | sort -u)
{
  echo "LIBRARY Dalvex.dll"
  echo "EXPORTS"
  sed -n 's/^  \([^ =?]*\)$/\1/p' "$def" | while read -r name; do
    # The object's symbol carries the target's leading underscore.
    match=$(grep -E "^_${name}@[0-9]+\$" <<<"$symbols" | head -n 1 || true)
    if [ -n "$match" ]; then echo "  ${match#_}"; else echo "  $name"; fi
  done
  sed -n 's/^  \(?[^=]*\)=.*$/  \1/p' "$def"
} >"$decorated"
"$dlltool" --dllname Dalvex.dll --def "$decorated" --kill-at --output-lib "$out"
