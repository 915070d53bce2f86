#!/usr/bin/env bash
# Checks Dalvex.dll as a Windows client sees it, without running it:
#   check_dll.sh OBJDUMP Dalvex.dll Dalvex.def
# - it imports only KERNEL32, USER32, WS2_32 and msvcrt (the C++ runtime and winpthreads are
#   inside; the ICMP library is loaded when used);
# - it exports exactly the names of the .def, undecorated (no stdcall @n), each C++-named
#   function under both its names.
set -euo pipefail
objdump=$1 dll=$2 def=$3
status=0
dump=$("$objdump" -p "$dll")

imports=$(sed -n 's/^\tDLL Name: //p' <<<"$dump" | tr '[:lower:]' '[:upper:]' | sort)
expected_imports=$(printf '%s\n' KERNEL32.DLL MSVCRT.DLL USER32.DLL WS2_32.DLL)
if [ "$imports" != "$expected_imports" ]; then
  echo "imports differ from KERNEL32, USER32, WS2_32, msvcrt:" >&2
  echo "$imports" >&2
  status=1
fi

exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^\t\[ *[0-9]*\] //p' <<<"$dump" | sort)
expected=$(sed -n 's/^  \([^=]*\).*$/\1/p' "$def" | sort)
if [ "$exports" != "$expected" ]; then
  echo "exports differ from $def:" >&2
  diff <(echo "$expected") <(echo "$exports") >&2 || true
  status=1
fi
if grep -q '@[0-9]' <<<"$exports"; then
  echo "decorated stdcall names exported" >&2
  status=1
fi
count=$(wc -l <<<"$exports")
echo "$count exports, imports: $(echo $imports)"
exit $status
