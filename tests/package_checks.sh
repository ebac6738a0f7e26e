# Sourced by install_test.sh deb once the packages are in $tmp/deb and
# unpacked into $tmp/root: Debian's own tools judge them.

# lintian finds nothing but the maintainer's address, which has no public
# host while the project has none (ZENTRIK_MAINTAINER).
lintian --pedantic --fail-on error,warning,pedantic \
  --suppress-tags bogus-mail-host,bogus-mail-host-in-debian-changelog \
  "$tmp"/deb/*.deb "$tmp"/deb/*.ddeb >"$tmp/lintian.log" 2>&1 ||
  { cat "$tmp/lintian.log"; fail "lintian"; }

# Each package names its licence and carries a changelog that begins with
# its own version.
for p in "${!depends[@]}"; do
  doc=$tmp/root/usr/share/doc/$p
  grep -qx 'License: Expat' "$doc/copyright" || fail "$p: no licence in its copyright"
  # (whole outputs read, so that no writer dies of SIGPIPE under pipefail)
  [[ $(zcat "$doc/changelog.gz" | sed -n 1p) == "zentrik ($v) "* ]] || fail "$p: changelog of another version"
done
[ "$(dpkg-deb -f "$tmp/deb/libzentrik1_${v}_"*.deb Description | sed -n 1p)" != \
  "$(dpkg-deb -f "$tmp/deb/zentrik-tools_${v}_"*.deb Description | sed -n 1p)" ] || fail "one summary for all"

# Stripped, hardened programs and library; the debug information is in
# the -dbgsym packages.
for f in "$root/bin/zentrik" "$root/bin/zentrik-sim" "$root/$libdir/libZentrik.so.1"; do
  [[ $(file -L "$f") == *', stripped'* ]] || fail "$f is not stripped"
  [[ $(readelf -d "$f") == *BIND_NOW* ]] || fail "$f is not linked with -z now"
  [[ $(readelf -lW "$f") == *GNU_RELRO* ]] || fail "$f has no RELRO"
done
[[ $(file -L "$root/bin/zentrik") == *'pie executable'* ]] || fail "zentrik is no PIE"
for p in libzentrik1 zentrik-tools; do
  has "$(echo "$tmp/deb/$p-dbgsym_${v}_"*.ddeb)"
done
# dpkg's trigger runs ldconfig; no maintainer script of the library does
[ "$(dpkg-deb --ctrl-tarfile "$tmp/deb/libzentrik1_${v}_"*.deb | tar -xO ./triggers)" = \
  'activate-noawait ldconfig' ] || fail "library: no ldconfig trigger"

# Every unit starts the zentrik of the package, passes systemd's own check
# and is hardened to "OK". verify needs the targets a unit depends on: the
# machine's own, in a copy of the tree.
units=(zentrik-mqtt zentrik-modbus)
cp -a "$tmp/root" "$tmp/verify"
mkdir -p "$tmp/verify/etc/systemd/system"
cp /lib/systemd/system/*.target "$tmp/verify/etc/systemd/system/"
for u in "${units[@]}"; do
  unit=$tmp/root/usr/lib/systemd/system/$u@.service
  has "$unit"
  exe=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
  [ -x "$tmp/root$exe" ] || fail "$u: ExecStart $exe is not in the package"
  systemd-analyze verify --man=no --root="$tmp/verify" "$u@line1.service" ||
    fail "$u: systemd-analyze verify"
  cp "$unit" "$tmp/$u@line1.service"
  exposure=$(systemd-analyze security --offline=yes "$tmp/$u@line1.service" 2>&1 |
    sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p')
  awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 3.0) }' ||
    fail "$u: exposure ${exposure:-unknown} above 3.0"
  grep -q '^DeviceAllow=char-ttyUSB rw' "$unit" || fail "$u: cannot open USB adapters"
  has "$tmp/root/usr/share/doc/zentrik-tools/examples/${u#zentrik-}-line1.conf"
done
grep -q '^AmbientCapabilities=CAP_NET_BIND_SERVICE' "$tmp/root/usr/lib/systemd/system/zentrik-modbus@.service" ||
  fail "zentrik-modbus may not bind port 502"
