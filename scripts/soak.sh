#!/usr/bin/env bash
# The long soak: the library polls two stations of one layout through the
# simulator with every kind of fault injected, for 10,000 poll cycles (or
# the count given), and prints its counts. About six minutes.
#
#   scripts/soak.sh BUILD_DIR [CYCLES [SEED]]
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [CYCLES [SEED]]" >&2
  exit 2
fi
bin=$1/tests/zentrik_soak
[ -x "$bin" ] || { echo "$0: $bin not found: build the tests first" >&2; exit 2; }
exec "$bin" --cycles "${2:-10000}" --seed "${3:-1}"
