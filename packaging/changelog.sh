#!/usr/bin/env bash
# The packages' changelog in Debian's format, one entry per commit of the
# history (newest first), each under the version that commit packages as
# and dated when it was committed (a cherry-pick keeps an older author date).
# Usage: changelog.sh PROJECT_VERSION MAINTAINER
set -euo pipefail
project=$1 maintainer=$2
here=$(dirname "$0")
git log --date=rfc2822 --format='%H%x09%cd%x09%s' |
  while IFS=$'\t' read -r commit date subject; do
    printf 'zentrik (%s) unstable; urgency=medium\n\n' "$(bash "$here/version.sh" "$project" "$commit")"
    fold -s -w 74 <<<"$subject" | sed '1s/^/  * /; 1!s/^/    /; s/ *$//'
    printf '\n -- %s  %s\n\n' "$maintainer" "$date"
  done
