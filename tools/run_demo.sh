#!/usr/bin/env bash
# Starts the emulated controller with the demo script and the monitor against
# it, in a temporary program directory. Ends both when the monitor ends.
set -euo pipefail
build=${1:-build-release}
work=$(mktemp -d "${TMPDIR:-/tmp}/roreru947-demo.XXXXXX")
sim_pid=""
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The emulator prints the path of its port on its first line.
mkfifo "$work/sim.out"
"$build/sim/roreru947-sim" --script sim/demo.script --stay --link "$work/ttyCART" >"$work/sim.out" </dev/null &
sim_pid=$!
exec 3<"$work/sim.out"
read -r -t 10 port <&3 || { echo "the emulated controller did not start" >&2; exit 1; }
cat <&3 >/dev/null &

echo "emulated controller on $port; program directory $work"
echo "technician panel password (demo defaults): see README, 'Access passwords'"
"$build/app/roreru947" --dir "$work" --port "$port"
