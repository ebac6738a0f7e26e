#!/bin/sh
# Runs the benchmarks of a build tree and prints their table (about 40 s).
# Further arguments go to the benchmark, e.g. --benchmark_out=rtt.json.
set -eu
if [ $# -lt 1 ]; then
  echo "usage: $0 <build-dir> [benchmark flags]" >&2
  exit 2
fi
bin="$1/bench/zentrik_bench"
shift
if [ ! -x "$bin" ]; then
  echo "$bin not found: configure with -DZENTRIK_BENCH=ON and build first" >&2
  exit 2
fi
exec "$bin" "$@"
