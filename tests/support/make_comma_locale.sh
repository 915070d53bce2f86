#!/usr/bin/env bash
# Makes the comma locale pt_BR.UTF-8 in directory $1 (used as LOCPATH by the tests that run
# under it), without root, and checks that its decimal separator is ','. Fails when it cannot.
set -euo pipefail
directory=$1
mkdir -p "$directory"
if [ ! -f "$directory/pt_BR.UTF-8/LC_NUMERIC" ]; then
  # localedef exits 1 for mere warnings about the source files; the check below decides.
  localedef -i pt_BR -c -f UTF-8 "$directory/pt_BR.UTF-8" || true
fi
separator=$(LOCPATH="$directory" LC_ALL=pt_BR.UTF-8 locale decimal_point 2>/dev/null || true)
if [ "$separator" != "," ]; then
  echo "could not make the comma locale pt_BR.UTF-8 in $directory (decimal point: '$separator')"
  exit 1
fi
echo "comma locale ready in $directory"
