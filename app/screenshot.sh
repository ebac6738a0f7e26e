#!/usr/bin/env bash
# Takes docs/main-window.png: the configurator's typical run against
# stations with Russian tag names, under a Russian locale (decimal comma),
# on a virtual X server; and docs/trend-window.png, a minute of the demo's
# moving tags in the Тренд window. Builds nothing: give it a build directory
# in which the simulator and app_screenshot were built.
set -euo pipefail

build=$(cd "${1:?usage: app/screenshot.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
shot=$(find "$build" -name app_screenshot -type f -perm -u+x | head -n 1)
[[ -n $shot ]] || { echo "screenshot.sh: no app_screenshot in $build" >&2; exit 1; }
trend=$(find "$build" -name app_trend_screenshot -type f -perm -u+x | head -n 1)
[[ -n $trend ]] || { echo "screenshot.sh: no app_trend_screenshot in $build" >&2; exit 1; }

work=$(mktemp -d)
sim_pid=
cleanup() {
  [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" || true
  rm -rf "$work"
}
trap cleanup EXIT

# A short turnaround keeps replies from arriving before the library's purge.
"$build/sim/zentrik-sim" --turnaround-us 2000 --link "$work/com1" \
  "$root/app/screenshot.stations" >"$work/sim.out" &
sim_pid=$!
# The first line names the pty once the stations serve.
for _ in $(seq 100); do
  [[ -s $work/sim.out ]] && break
  kill -0 "$sim_pid" 2>/dev/null || { echo "screenshot.sh: the simulator ended" >&2; exit 1; }
  sleep 0.1
done
echo "stations on $(head -n 1 "$work/sim.out")"

mkdir -p "$root/docs"
# The library takes COM1 from ZENTRIK_COM1; a project file would land in $work.
# Qt takes the system locale from LC_ALL; no installed locale is needed.
(cd "$work" && LC_ALL=ru_RU.UTF-8 ZENTRIK_COM1="$work/com1" xvfb-run -a -s "-screen 0 1024x768x24" \
  "$shot" "$root/docs/main-window.png")
echo "wrote $root/docs/main-window.png"
(cd "$work" && LC_ALL=ru_RU.UTF-8 ZENTRIK_COM1="$work/com1" xvfb-run -a -s "-screen 0 1024x768x24" \
  "$trend" "$root/docs/trend-window.png")
echo "wrote $root/docs/trend-window.png"
