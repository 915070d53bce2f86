# Shared by install_test.sh and package_test.sh (sourced); both define fail().

# Starts the simulator SIMULATOR as a model 0 scale (12.34 kg net, 1 kg tare) on COM1 of the
# working directory, and waits until it is ready; its process id is left in sim_pid.
start_simulator() {
  "$1" --model 0 --link COM1 --weight 12.34 --tare 1 </dev/null >simulator.log 2>&1 &
  sim_pid=$!
  for _ in $(seq 300); do
    if grep -q '^ready: ' simulator.log || ! kill -0 "$sim_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  grep -q '^ready: ' simulator.log || { cat simulator.log >&2; fail "the simulator did not start"; }
}

# Whether PROGRAM loads libDalvex.so.<major> from LIBRARY (compared as real paths: /lib may be
# /usr/lib by another name, and a RUNPATH gives bin/../lib).
# Usage: loads_library PROGRAM LIBRARY
loads_library() {
  local loaded
  loaded=$(ldd "$1" | sed -n 's/.*libDalvex\.so\.[0-9]* => \(.*\) (.*/\1/p')
  [ -n "$loaded" ] && [ "$(realpath "$loaded")" = "$(realpath "$2")" ]
}

# Runs each C client against the simulator: it must read 12.34 kg, report VERSION, and load
# LIBRARY. Usage: run_clients VERSION LIBRARY CLIENT...
run_clients() {
  local version=$1 library=$2 client output
  shift 2
  for client in "$@"; do
    output=$("$client" 1 12.34) || fail "$(basename "$client") read no 12.34 kg: $output"
    echo "$(basename "$client"): $output"
    grep -q "^version $version " <<<"$output" || fail "$(basename "$client") reports another version"
    loads_library "$client" "$library" || fail "$client loads another libDalvex"
  done
}
