#!/usr/bin/env bash
# The package version of a commit, so that every later commit sorts higher:
# "X.Y" at a tag vX.Y, "X.Y+N.gHASH" N commits after it; without such a tag
# the project version and the length of the history, "1.0+172.g25ec235".
# Usage: version.sh PROJECT_VERSION [COMMIT]
set -euo pipefail
project=$1 rev=${2:-HEAD}
if d=$(git describe --tags --match 'v[0-9]*' --long --abbrev=7 "$rev" 2>/dev/null); then
  hash=${d##*-g} rest=${d%-g*}
  n=${rest##*-} tag=${rest%-*}
  if [ "$n" = 0 ]; then echo "${tag#v}"; else echo "${tag#v}+$n.g$hash"; fi
else
  echo "$project+$(git rev-list --count "$rev").g$(git rev-parse --short=7 "$rev")"
fi
