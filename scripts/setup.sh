#!/usr/bin/env bash
# Installs what building, running and testing need, from Debian's packages.
# Usage: scripts/setup.sh [run|test]   (default: test, which is a superset)
set -euo pipefail

what=${1:-test}
run_pkgs=(build-essential cmake g++ pkg-config qt6-base-dev libgl1-mesa-dev
  qt6-charts-dev libqt6opengl6-dev qt6-translations-l10n
  fonts-dejavu-core fonts-liberation libmosquitto-dev libmodbus-dev)
test_pkgs=("${run_pkgs[@]}" libgtest-dev libbenchmark-dev socat
  xvfb xauth clang libclang-rt-14-dev g++-mingw-w64-i686 wine wine32
  mosquitto mosquitto-clients openssl
  mbpoll python3-pymodbus python3-serial-asyncio  # Modbus clients of the tests
  strace  # the serial ioctls the zentrik program makes
  libreoffice-calc  # opens the configurator's spreadsheet files as a user's Calc does
  file  # file: cpack -G DEB finds the programs to scan for Depends with it
  lintian abigail-tools systemd)  # the package test's judges
if [ "$what" = run ]; then pkgs=("${run_pkgs[@]}"); else pkgs=("${test_pkgs[@]}"); fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if printf '%s\n' "${missing[@]}" | grep -q ':i386\|^wine32$'; then
  dpkg --print-foreign-architectures | grep -qx i386 ||
    "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
