#!/usr/bin/env bash
# The library as its users get it, never touching the machine's /usr.
#   install_test.sh prefix BUILD SOURCE   cmake --install into a temporary prefix
#   install_test.sh deb BUILD SOURCE      cpack -G DEB, packages unpacked with dpkg-deb -x
# Either way a client built with pkg-config and one built with
# find_package(Zentrik) run against the installed simulator, the installed
# Tessaly's run path reaches the installed library, and the bash completion
# of zentrik offers its commands, options and a project's tags. The packages
# are judged by Debian's tools too (package_checks.sh).
set -euo pipefail
mode=$1 build=$(realpath "$2") source=$(realpath "$3")
# lib/x86_64-linux-gnu on Debian
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
tmp=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
has() { [ -e "$1" ] || fail "missing $1"; }

case $mode in
  prefix)
    root=$tmp/prefix
    prefix=$root  # as the installed files name it
    cmake --install "$build" --prefix "$root" >/dev/null
    # pkg-config as for any prefix of one's own
    pc_env=(PKG_CONFIG_PATH="$root/$libdir/pkgconfig")
    ;;
  deb)
    # read first: cpack may configure the build afresh after a new commit
    v=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
    cpack -G DEB -B "$tmp/deb" --config "$build/CPackConfig.cmake" >"$tmp/cpack.log" 2>&1 ||
      { cat "$tmp/cpack.log"; fail "cpack"; }
    declare -A depends=(
      [libzentrik1]='libc6'
      [libzentrik-dev]="libzentrik1 (= $v)"
      [tessaly]="libzentrik1 (= $v), qt6-qpa-plugins, .*libqt6widgets6"
      [zentrik-tools]="libzentrik1 (= $v)")
    for p in "${!depends[@]}"; do
      deb=$(echo "$tmp/deb/${p}_${v}_"*.deb)
      has "$deb"
      dpkg-deb -f "$deb" Depends | grep -q "${depends[$p]}" ||
        fail "$p Depends: $(dpkg-deb -f "$deb" Depends)"
      dpkg-deb -x "$deb" "$tmp/root"
      dpkg-deb -c "$deb" | awk '{print $6}' >"$tmp/$p.files"
    done
    grep -qx "./usr/$libdir/libZentrik.so.1" "$tmp/libzentrik1.files" || fail "runtime lacks the library"
    grep -q 'libZentrik.so$' "$tmp/libzentrik1.files" && fail "runtime holds the development link"
    grep -qx "./usr/$libdir/libZentrik.so" "$tmp/libzentrik-dev.files" || fail "dev lacks the development link"
    dpkg-deb --ctrl-tarfile "$tmp/deb/libzentrik1_${v}_"*.deb | tar -xO ./shlibs |
      grep -qx "libZentrik 1 libzentrik1 (>= $v)" || fail "runtime shlibs"
    root=$tmp/root/usr
    prefix=/usr
    # shellcheck source=tests/package_checks.sh
    . "$source/tests/package_checks.sh"
    # the .pc names /usr: the sysroot puts the unpacked tree in front of it
    pc_env=(PKG_CONFIG_LIBDIR="$root/$libdir/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$tmp/root")
    ;;
  *) fail "unknown mode $mode" ;;
esac

for f in $libdir/libZentrik.so.1 $libdir/libZentrik.so include/zentrik/zentrik.h \
    $libdir/pkgconfig/zentrik.pc $libdir/cmake/Zentrik/ZentrikConfig.cmake \
    bin/zentrik-sim share/zentrik/demo.stations share/bash-completion/completions/zentrik \
    share/man/man1/zentrik.1.gz share/man/man1/zentrik-sim.1.gz; do
  has "$root/$f"
done
[ "$(readelf -d "$root/$libdir/libZentrik.so.1" | sed -n 's/.*soname: \[\(.*\)\]/\1/p')" = libZentrik.so.1 ] ||
  fail "soname"

# The gateways' units start the zentrik installed beside them.
for u in zentrik-mqtt zentrik-modbus; do
  exe=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$root/lib/systemd/system/$u@.service")
  [ "$exe" = "$prefix/bin/zentrik" ] || fail "$u starts '$exe', not $prefix/bin/zentrik"
done

# Tessaly loads libZentrik.so.1 through its own run path, with no variable.
if [ -e "$build/bin/Tessaly" ]; then
  has "$root/bin/Tessaly"
  [ "$(readlink -f "$root/bin/tessaly")" = "$(readlink -f "$root/bin/Tessaly")" ] ||
    fail "no tessaly command"
  for f in share/applications/tessaly.desktop share/icons/hicolor/scalable/apps/tessaly.svg \
      share/man/man1/tessaly.1.gz; do
    has "$root/$f"
  done
  rpath=$(readelf -d "$root/bin/Tessaly" | sed -n 's/.*(RPATH).*\[\(.*\)\]/\1/p')
  [ -n "$rpath" ] || fail "Tessaly has no DT_RPATH"
  [ -e "${rpath//\$ORIGIN/$root/bin}/libZentrik.so.1" ] ||
    fail "Tessaly's run path $rpath does not reach the library"
fi

# Each client against a fresh simulator: station 3 with two tags.
printf 'station 3\ntag Level int 0x0102 1234\ntag Pump_On bool 0x0100 1\n' >"$tmp/stations"
start_sim() {
  coproc SIM { exec "$root/bin/zentrik-sim" "$tmp/stations"; }
  sim_pid=$SIM_PID
  read -r -t 10 pty <&"${SIM[0]}" || fail "the simulator printed no device"
}
stop_sim() {
  kill "$sim_pid"
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
}
run_client() {
  local out
  start_sim
  out=$(ZENTRIK_COM1=$pty "$1" 2>&1) || true
  stop_sim
  [ "$out" = "client ok" ] || fail "$2 client: $out"
}

client=$source/tests/install_client

# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$tmp/client_pc" "$client/client.c" \
  $(env "${pc_env[@]}" pkg-config --cflags --libs zentrik) -Wl,-rpath,"$root/$libdir"
run_client "$tmp/client_pc" pkg-config

cmake -S "$client" -B "$tmp/client_cmake" -DCMAKE_PREFIX_PATH="$root" >/dev/null
cmake --build "$tmp/client_cmake" >/dev/null
run_client "$tmp/client_cmake/client" find_package

# The installed completion of the installed zentrik: commands, options and
# their values from its help, tag names from a project of station 3.
mkdir "$tmp/project"
start_sim
"$root/bin/zentrik" --device "$pty" --project "$tmp/project" import 3 >/dev/null || fail "import"
stop_sim
completions() {
  PATH=$root/bin:$PATH bash -c '. "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _zentrik; [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}"' _ \
    "$root/share/bash-completion/completions/zentrik" "$@" | sort | tr '\n' ' '
}
while IFS='|' read -r words expected; do
  read -ra w <<<"$words"
  { [ -z "$words" ] || [ "${words: -1}" = ' ' ]; } && w+=('')
  got=$(completions zentrik "${w[@]}")
  [ "$got" = "$expected" ] || fail "completion of 'zentrik $words': '$got', not '$expected'"
done <<EOT
|import list modbus mqtt read scan stats trace write 
--format |csv json table 
--port |1 2 
--dev|--device 
read --w|--watch 
mqtt --qos |0 1 
modbus --word-order |high-first low-first 
--project $tmp/project read |Level Pump_On 
--project $tmp/project write Le|Level= 
--project $tmp/project list |
EOT
echo "$mode: library, headers, pkg-config file, CMake package, programs and completion work"
