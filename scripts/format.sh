#!/usr/bin/env bash
# Formats the C and C++ sources with the project's .clang-format, or, with --check, lists the
# files that differ from it and fails when there are any.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
if [[ ${1:-} == --check ]]; then
  bad=()
  for f in "${files[@]}"; do
    clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
  done
  if ((${#bad[@]})); then
    printf 'not formatted: %s\n' "${bad[@]}" >&2
    echo "run scripts/format.sh to format them" >&2
    exit 1
  fi
  echo "all ${#files[@]} sources formatted"
else
  clang-format -i "${files[@]}"
fi
