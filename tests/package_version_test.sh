#!/usr/bin/env bash
# packaging/version.sh in a scratch repository: each later commit's version
# sorts higher for dpkg, with and without a release tag.
set -euo pipefail
script=$(realpath "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cd "$tmp"
git init -q .
git config user.email test@example.org
git config user.name test
commit() { git commit -q --allow-empty -m "$1"; }

previous=
check() {  # the version of HEAD matches $1 and sorts above the one before
  local v
  v=$(bash "$script" 1.0)
  [[ $v =~ ^$1$ ]] || fail "$2: version $v does not match $1"
  if [ -n "$previous" ]; then
    dpkg --compare-versions "$v" gt "$previous" || fail "$2: $v does not sort above $previous"
  fi
  previous=$v
}
for i in $(seq 1 11); do  # 9 to 10 and 11: numbers, not text
  commit "c$i"
  check "1\.0\+$i\.g[0-9a-f]{7}" "commit $i"
done
git tag v1.1
check '1\.1' "tag v1.1"
commit c12
check '1\.1\+1\.g[0-9a-f]{7}' "after v1.1"
git tag -a -m release v1.2
check '1\.2' "annotated tag v1.2"
git tag api-port   # other tags do not count
commit c13
check '1\.2\+1\.g[0-9a-f]{7}' "after v1.2"
echo "versions sort in commit order"
