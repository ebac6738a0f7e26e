#!/usr/bin/env bash
# The long soak: the library polls three stations of one layout (45 wide
# tags and 6 narrow ones each) through the simulator with every kind of
# fault injected, once with stations that miss what comes while they are
# late and once with stations that queue it, for 10,000 poll cycles each
# (or the count given), both at once, and prints their counts. About 40
# minutes.
#
#   scripts/soak.sh BUILD_DIR [CYCLES [SEED]]
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [CYCLES [SEED]]" >&2
  exit 2
fi
bin=$1/tests/zentrik_soak
[ -x "$bin" ] || { echo "$0: $bin not found: build the tests first" >&2; exit 2; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
pids=()
for model in late busy; do
  "$bin" --cycles "${2:-10000}" --seed "${3:-1}" --model "$model" >"$out/$model" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
cat "$out/late" "$out/busy"
exit $status
