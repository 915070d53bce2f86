#!/usr/bin/env bash
# Runs the libFuzzer targets (fuzz/) built with Clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, in build/fuzz.
#   scripts/fuzz.sh [--time SECONDS | --runs N] [TARGET...]
# --time: how long each target runs (default 60 s); --runs: a fixed number of inputs each (the
# test script's short run). Targets: decoder_fuzzer, parameter_file_fuzzer, http_request_fuzzer
# (the daemon's request handling; default: all three).
# Each target starts from the corpus written from the catalogue's sample frames
# (build/fuzz/corpus/<target>/seeds; the request fuzzer's from fuzz/http_requests) plus what earlier runs found (.../found, kept). Inputs
# that fail are written to build/fuzz/findings/ and end the script with an error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz

limit=(-max_total_time=60)
targets=()
while (($#)); do
  case $1 in
    --time) limit=(-max_total_time="$2"); shift 2 ;;
    --runs) limit=(-runs="$2"); shift 2 ;;
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if ((${#targets[@]} == 0)); then targets=(decoder_fuzzer parameter_file_fuzzer http_request_fuzzer); fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DDALVEX_SANITIZE=address,undefined -DDALVEX_BUILD_FUZZERS=ON \
  -DDALVEX_WERROR="${DALVEX_WERROR:-OFF}" -DDALVEX_BUILD_TESTS=OFF -DDALVEX_BUILD_BENCH=OFF \
  -DDALVEX_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" --target fuzz_seeds "${targets[@]}"

corpus=$build/corpus
rm -rf "$corpus/decoder_fuzzer/seeds" "$corpus/parameter_file_fuzzer/seeds"
"$build/fuzz/fuzz_seeds" "$corpus/decoder_fuzzer/seeds" "$corpus/parameter_file_fuzzer/seeds"
rm -rf "$corpus/http_request_fuzzer/seeds"
mkdir -p "$corpus/http_request_fuzzer"
cp -r "$root/fuzz/http_requests" "$corpus/http_request_fuzzer/seeds"
mkdir -p "$build/findings"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for target in "${targets[@]}"; do
  mkdir -p "$corpus/$target/found"
  echo "== $target"
  log=$build/$target.log
  # -timeout: an input that takes 10 s is a hang (the decoders' clock is simulated).
  if "$build/fuzz/$target" "${limit[@]}" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$build/findings/$target-" \
      "$corpus/$target/found" "$corpus/$target/seeds" >"$log" 2>&1; then
    grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|stat::new_units_added)' "$log" || true
    grep -E '^(#[0-9]+ +DONE|Done [0-9]+ runs)' "$log" | tail -1 || true
  else
    status=1
    tail -40 "$log" >&2
    echo "$target failed: see $log and $build/findings/" >&2
  fi
done
exit $status
