#!/bin/bash
# Runs the Windows test client under Wine against the station simulator.
#
#   wintest/run.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR
#
# The Linux build gives sim/zentrik-sim, the Windows build bin/client.exe
# and bin/Zentrik.dll. Exit status is the client's (124 when it hung).
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 LINUX_BUILD_DIR WINDOWS_BUILD_DIR" >&2
  exit 2
fi
src=$(cd "$(dirname "$0")/.." && pwd)
sim=$1/sim/zentrik-sim
bin=$2/bin
for f in "$sim" "$bin/client.exe" "$bin/Zentrik.dll"; do
  [ -f "$f" ] || { echo "run.sh: missing $f" >&2; exit 2; }
done

for tool in wine wineboot wineserver timeout; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool not found" >&2; exit 2; }
done

tmp=$(mktemp -d)
sim_pid=
export WINEPREFIX=$tmp/prefix WINEARCH=win32 WINEDEBUG=-all DISPLAY=
# No Mono or Gecko install dialogs.
export WINEDLLOVERRIDES="mscoree,mshtml="

cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" || true
  [ -d "$WINEPREFIX" ] && timeout 30 wineserver -k 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

# The simulator prints the pty slave path once it serves the line.
start_sim() {
  "$sim" --turnaround-us 2000 --link "$tmp/pty" "$src/sim/demo.stations" \
    >"$tmp/sim.out" 2>"$tmp/sim.err" &
  sim_pid=$!
  for _ in $(seq 100); do
    [ -s "$tmp/sim.out" ] && break
    kill -0 "$sim_pid" 2>/dev/null || { cat "$tmp/sim.err" >&2; exit 1; }
    sleep 0.1
  done
  [ -L "$tmp/pty" ] || { echo "run.sh: simulator did not start" >&2; exit 1; }
}
start_sim

# Wine rebuilds dosdevices/comN from this key whenever it starts, so the
# ports are set there. COM1 is the simulator; COM2 is a directory, which no
# port open accepts (for a missing path Wine would fall back to /dev/ttyS1).
mkdir "$tmp/no-com2"
timeout 180 wineboot -i >/dev/null 2>&1 ||
  { echo "run.sh: wineboot failed" >&2; exit 1; }
ports='HKLM\Software\Wine\Ports'
timeout 60 wine reg add "$ports" /v COM1 /t REG_SZ /d "$tmp/pty" /f >/dev/null
timeout 60 wine reg add "$ports" /v COM2 /t REG_SZ /d "$tmp/no-com2" /f >/dev/null
timeout 30 wineserver -k || true
timeout 60 wine cmd /c exit >/dev/null 2>&1
if [ "$(readlink "$WINEPREFIX/dosdevices/com1")" != "$tmp/pty" ]; then
  echo "run.sh: Wine did not map COM1 to the simulator" >&2
  exit 1
fi

# Stations of sim/demo.stations with their tag counts and one steady tag.
# When the client asks, the simulator is killed, its dangling link removed
# (the pty number may go to someone else), and a new one started on it.
status=1
while IFS= read -r line; do
  line=${line%$'\r'}
  case $line in
    "STATUS "*) status=${line#STATUS } ;;
    REPLUG)
      echo "$line"
      { kill -KILL "$sim_pid" && wait "$sim_pid"; } 2>/dev/null || true
      rm -f "$tmp/pty" "$tmp/sim.out"
      sleep 1
      start_sim
      ;;
    *) printf '%s\n' "$line" ;;
  esac
done < <(timeout 300 wine "$bin/client.exe" 3:6:Level_Setpoint=1500 \
  17:8:Heater_Power=42; echo "STATUS $?")
exit "$status"
