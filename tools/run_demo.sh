#!/usr/bin/env bash
# Starts the emulated controller with the demo script and the monitor against
# it, in a new program directory of its own. Ends both when the monitor ends;
# the directory stays, with whatever the demo wrote there, and is named at the
# start and at the end.
set -euo pipefail
build=${1:-build-release}
work=$(mktemp -d "${TMPDIR:-/tmp}/roreru947-demo.XXXXXX")
sim_pid=""
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
    rm -f "$work/sim.out"
    echo "the demo's folder stays: $work (settings, event log, data logs, test reports; remove it when done)"
}
trap cleanup EXIT

# The settings a cart starts with, and what the production test needs.
"$(dirname "$0")/demo_settings.sh" "$build/app/roreru947" "$work"

# The emulator prints the path of its port on its first line.
mkfifo "$work/sim.out"
"$build/sim/roreru947-sim" --script sim/demo.script --stay --link "$work/ttyCART" >"$work/sim.out" </dev/null &
sim_pid=$!
exec 3<"$work/sim.out"
read -r -t 10 port <&3 || { echo "the emulated controller did not start" >&2; exit 1; }
cat <&3 >/dev/null &

echo "emulated controller on $port"
echo "the demo's folder (kept when the demo ends): $work"
echo "technician panel password (demo defaults): see README, 'Access passwords'"
"$build/app/roreru947" --dir "$work" --port "$port"
