#!/usr/bin/env bash
# Builds every program (library, simulator, command-line tool with its
# gateway, configurator) in build-run/, starts the simulator with the demo
# stations, maps COM1 to it and opens Tessaly. A build folder of its own:
# the tests' build folders are left as they are.
# Usage: scripts/run.sh [--no-gui]   (--no-gui: the simulator only, on
# /tmp/zentrik-com1, until Ctrl-C; for the command-line tool's examples)
set -euo pipefail
cd "$(dirname "$0")/.."

gui=1
if [ "${1:-}" = --no-gui ]; then gui=0; shift; fi

bash scripts/setup.sh run
# The run set of packages has no test libraries: build without tests.
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENTRIK_TESTS=OFF \
  -DZENTRIK_BENCH=OFF >/dev/null
cmake --build build-run -j"$(nproc)"

if [ "$gui" = 0 ]; then
  echo "Programs in $PWD/build-run/bin; simulator on /tmp/zentrik-com1 (Ctrl-C ends it)"
  exec build-run/sim/zentrik-sim --turnaround-us 2000 --link /tmp/zentrik-com1 \
    sim/demo.stations
fi

tmp=$(mktemp -d)
trap 'kill "$sim" 2>/dev/null; rm -rf "$tmp"' EXIT
build-run/sim/zentrik-sim --turnaround-us 2000 --link "$tmp/com1" \
  sim/demo.stations >"$tmp/sim.out" &
sim=$!
for _ in $(seq 50); do [ -e "$tmp/com1" ] && break; sleep 0.1; done
echo "Simulator on $(head -n1 "$tmp/sim.out"), mapped to COM1"
ZENTRIK_COM1="$tmp/com1" build-run/bin/Tessaly "$@"
