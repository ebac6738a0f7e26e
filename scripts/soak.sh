#!/usr/bin/env bash
# The long soak: the library polls three stations of one layout (45 wide
# tags and 6 narrow ones each) through the simulator with every kind of
# fault injected, once with stations that miss what comes while they are
# late, once with stations that queue it, and once on a noisy line (lost
# requests, damaged replies, a few late ones), for 10,000 poll cycles each
# (or the count given). Each model's cycles are shared out over four runs
# with seeds SEED..SEED+3, all twelve at once (about 20 minutes on a
# machine with twelve cores to spare); it prints every run and each
# model's sums.
#
#   scripts/soak.sh BUILD_DIR [CYCLES [SEED]]
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [CYCLES [SEED]]" >&2
  exit 2
fi
bin=$1/tests/zentrik_soak
[ -x "$bin" ] || { echo "$0: $bin not found: build the tests first" >&2; exit 2; }
cycles=${2:-10000} seed=${3:-1} runs=4
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
pids=()
for model in late busy noisy; do
  for ((i = 0; i < runs; i++)); do
    "$bin" --cycles $(((cycles + runs - 1) / runs)) --seed $((seed + i)) --model "$model" \
      >"$out/$model-$i" 2>&1 &
    pids+=($!)
  done
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
for model in late busy noisy; do
  cat "$out/$model"-*
  # Each count summed over the model's runs; the time is the longest run's.
  awk -v model="$model" '
    $1 == "model" || $1 == "PASS" || $1 == "FAIL" || $1 == "tags" { next }
    $1 == "cycles" { n += $2; if ($4 > s) s = $4; next }
    { key = $0; sub(/[ ]+[0-9]+$/, "", key); if (!(key in sum)) order[++k] = key; sum[key] += $NF }
    END {
      printf "model %s, %d runs together\n%-27s %d in %d s\n", model, ARGC - 1, "cycles", n, s
      for (i = 1; i <= k; i++) printf "%-27s %d\n", order[i], sum[order[i]]
    }' "$out/$model"-*
done
exit $status
