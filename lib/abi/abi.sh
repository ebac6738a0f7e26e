#!/usr/bin/env bash
# The library's ABI against its record lib/abi/libZentrik.abi (abidw's).
#   abi.sh check LIBRARY    fails on a change that breaks existing clients,
#                           such as a function gone; added functions pass
#   abi.sh update LIBRARY   writes the record afresh, after a change made on
#                           purpose (cmake --build BUILD --target abi-baseline)
# LIBRARY is the build's libZentrik.so.1, with its debug information.
set -euo pipefail
mode=$1 library=$2
here=$(cd "$(dirname "$0")" && pwd)
record=$here/libZentrik.abi
headers=$here/../../include/zentrik
dump() {
  abidw --headers-dir "$headers" --drop-private-types --exported-interfaces-only \
    --no-corpus-path --no-show-locs --no-comp-dir-path "$1"
}
case $mode in
  update)
    dump "$library" >"$record"
    echo "wrote $record"
    ;;
  check)
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    dump "$library" >"$tmp/now.abi"
    rc=0
    abidiff "$record" "$tmp/now.abi" >"$tmp/diff" || rc=$?
    cat "$tmp/diff"
    # abidiff's exit status: bit 1 an error, 2 a usage error, 4 an ABI
    # change, 8 one that breaks clients.
    if (( rc & 11 )); then
      echo "FAIL: the library's ABI broke against $record (abidiff status $rc)" >&2
      exit 1
    fi
    echo "ABI compatible with $record (abidiff status $rc)"
    ;;
  *) echo "usage: abi.sh check|update LIBRARY" >&2; exit 2 ;;
esac
