#!/usr/bin/env bash
# Builds the library, the simulator and the configurator, starts the
# simulator with the demo stations, maps COM1 to it and opens Tessaly.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh run
# The run set of packages has no test libraries: build without tests.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENTRIK_TESTS=OFF \
  -DZENTRIK_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target Tessaly zentrik-sim

tmp=$(mktemp -d)
trap 'kill "$sim" 2>/dev/null; rm -rf "$tmp"' EXIT
build/sim/zentrik-sim --turnaround-us 2000 --link "$tmp/com1" \
  sim/demo.stations >"$tmp/sim.out" &
sim=$!
for _ in $(seq 50); do [ -e "$tmp/com1" ] && break; sleep 0.1; done
echo "Simulator on $(head -n1 "$tmp/sim.out"), mapped to COM1"
ZENTRIK_COM1="$tmp/com1" build/bin/Tessaly "$@"
