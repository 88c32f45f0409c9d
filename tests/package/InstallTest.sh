#!/usr/bin/env bash
# Installs the Debian package into a fresh Debian 12 root, runs the tools there as a normal
# user on a simulated station named by LUMICARVE_STATION, and removes the package again.
# usage: InstallTest.sh BUILD_DIR MAKE_DEMO_STATION
# Exit 77 (skipped) when this machine cannot build such a root: not root, no debootstrap, no
# mirror. The Debian root is cached in BUILD_DIR/package-cache, so a second run is quick.
set -euo pipefail

skip() {
  echo "SKIP: $*"
  exit 77
}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[ $# -eq 2 ] || fail "usage: $0 BUILD_DIR MAKE_DEMO_STATION"
build=$(cd "$1" && pwd)
make_station=$2
[ "$(id -u)" -eq 0 ] || skip "building a Debian root and entering it needs root"
for tool in debootstrap chroot unshare cpack; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps.sh)"
done

mirror=${LUMICARVE_DEBIAN_MIRROR:-http://deb.debian.org/debian}
cache=$build/package-cache
base=$cache/bookworm-minbase.tar
mkdir -p "$cache/apt-archives"
work=$(mktemp -d "$build/package-test.XXXXXX")
trap 'rm -rf --one-file-system "$work"' EXIT
mkdir "$work/probe"
unshare --mount --propagation private mount -t proc proc "$work/probe" 2>/dev/null ||
  skip "this machine does not let the test mount inside a mount namespace of its own"

# --- the package, made from this build ---
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack could not make the package"; }
deb=$(ls "$work"/deb/*.deb)

# --- the fresh Debian 12 root, built once (with its package lists) and kept as a tar ---
(
  flock 9
  if [ ! -f "$base" ]; then
    echo "building a Debian 12 root from $mirror (once)"
    rm -rf "$cache/root.tmp"
    if ! timeout 600 debootstrap --variant=minbase bookworm "$cache/root.tmp" "$mirror" \
      >"$cache/debootstrap.log" 2>&1; then
      tail -5 "$cache/debootstrap.log"
      rm -rf "$cache/root.tmp"
      exit 77
    fi
    # Package lists fetched now save every later run the download.
    cp /etc/resolv.conf "$cache/root.tmp/etc/resolv.conf"
    timeout 180 chroot "$cache/root.tmp" apt-get update -q >>"$cache/debootstrap.log" 2>&1 || true
    tar -C "$cache/root.tmp" -cf "$base.tmp" . && mv "$base.tmp" "$base"
    rm -rf "$cache/root.tmp"
  fi
) 9>"$cache/lock" || {
  [ $? -eq 77 ] && skip "debootstrap cannot build a Debian 12 root here (see $cache/debootstrap.log)"
  fail "the Debian root could not be prepared"
}

root=$work/root
mkdir "$root"
tar -C "$root" -xf "$base"
cp "$deb" "$root/tmp/lumicarve.deb"
"$make_station" "$work/station" || fail "the demo station could not be made"

# The checks run inside the root, in a mount namespace of their own so that nothing stays
# mounted when the test ends, whatever way it ends.
cat >"$root/tmp/checks.sh" <<'CHECKS'
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
fail() { echo "FAIL: $*" >&2; exit 1; }
as_lineop() { runuser -u lineop -- env -i HOME=/home/lineop PATH=/usr/bin:/bin "$@"; }

# Install: apt takes the runtime dependencies from Debian's mirror.
if ! timeout 300 apt-get install -y -q --no-install-recommends /tmp/lumicarve.deb >/tmp/apt.log 2>&1; then
  timeout 120 apt-get update -q >>/tmp/apt.log 2>&1 || { cat /tmp/apt.log; fail "apt-get update"; }
  timeout 300 apt-get install -y -q --no-install-recommends /tmp/lumicarve.deb >>/tmp/apt.log 2>&1 ||
    { tail -20 /tmp/apt.log; fail "the package does not install"; }
fi
dpkg-query -L lumicarve | sort >/tmp/files
for f in /usr/bin/lumicarve /usr/bin/quillmark /usr/lib/udev/rules.d/70-lumicarve.rules \
         /usr/share/applications/quillmark.desktop \
         /usr/share/icons/hicolor/scalable/apps/quillmark.svg \
         /usr/share/man/man1/lumicarve.1.gz /usr/share/man/man1/quillmark.1.gz \
         /usr/share/doc/lumicarve/copyright /usr/share/doc/lumicarve/changelog.gz; do
  grep -qx "$f" /tmp/files || fail "the package lacks $f"
  [ -e "$f" ] || fail "$f is not installed"
done

grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  /usr/share/doc/lumicarve/copyright || fail "the copyright file is not in the machine-readable format"
zcat /usr/share/doc/lumicarve/changelog.gz | head -1 | grep -q '^lumicarve (' ||
  fail "the changelog does not start with an entry of the package"

# A normal user of the station's group, with the demo station in a directory of its own.
getent group plugdev >/dev/null || fail "no group plugdev in the Debian root"
useradd -m -G plugdev lineop
mv /tmp/station /home/lineop/station
chown -R lineop: /home/lineop/station
station=/home/lineop/station

out=$(as_lineop LUMICARVE_STATION=$station lumicarve list 2>&1) || { echo "$out"; fail "lumicarve list"; }
echo "$out"
for location in 1-1.1 1-1.2; do
  grep -q " $location " <<<"$out" || fail "lumicarve list does not show the camera at $location"
done
[ -f $station/sim/camera-1.bin ] || fail "the simulated cameras were not kept in the station"

before=$(cat "$station/serial number.txt")
out=$(as_lineop LUMICARVE_STATION=$station lumicarve burn 2>&1) || { echo "$out"; fail "lumicarve burn"; }
echo "$out"
grep -qx PASS <<<"$out" || fail "lumicarve burn did not end in PASS"
after=$(cat "$station/serial number.txt")
[ "$before" != "$after" ] || fail "lumicarve burn did not advance the serial number"

# Clear errors a new user can act on.
status=0
out=$(as_lineop LUMICARVE_STATION=$station quillmark 2>&1) || status=$?
grep -q "lumicarve burn" <<<"$out" || fail "quillmark without a display does not point to lumicarve burn: $out"
status=0
out=$(as_lineop quillmark 2>&1) || status=$?
[ $status -eq 1 ] || fail "quillmark in the installed program's directory exits with $status"
grep -q 'is not writable.*LUMICARVE_STATION' <<<"$out" || fail "quillmark does not ask for a station: $out"
status=0
out=$(as_lineop LUMICARVE_STATION=/home/lineop/nowhere quillmark 2>&1) || status=$?
[ $status -eq 1 ] || fail "quillmark on a missing station exits with $status"
grep -q '/home/lineop/nowhere' <<<"$out" || fail "quillmark does not name the missing station: $out"
[ ! -e /home/lineop/nowhere ] || fail "quillmark created the missing station"
for command in list burn; do
  status=0
  out=$(as_lineop LUMICARVE_STATION=/root lumicarve $command 2>&1) || status=$?
  [ $status -eq 1 ] || fail "lumicarve $command on an unreadable station exits with $status"
  grep -q '"/root" cannot be read' <<<"$out" ||
    fail "lumicarve $command does not name the unreadable station: $out"
done

# udev's own reading of the rule. Debian 12's udevadm has no "verify", but "test" reads every
# rule file and names each line it cannot take. The device tested has no device node, so
# nothing of the host's /dev is touched.
if timeout 180 apt-get install -y -q --no-install-recommends udev >/tmp/udev.log 2>&1; then
  out=$(udevadm test --action=add /sys/devices/system/cpu/cpu0 2>&1) || true
  grep -q 'Reading rules file: .*70-lumicarve.rules' <<<"$out" || fail "udev does not read the rule: $out"
  if grep '70-lumicarve.rules:[0-9]' <<<"$out"; then fail "udev finds faults in the rule"; fi
else
  echo "note: udev could not be installed; the rule was not read by udev"
fi

# The menu entry as the desktop reads it.
if timeout 120 apt-get install -y -q --no-install-recommends desktop-file-utils >/tmp/dfu.log 2>&1; then
  desktop-file-validate /usr/share/applications/quillmark.desktop ||
    fail "the desktop entry does not validate"
else
  echo "note: desktop-file-utils could not be installed; the desktop entry was not validated"
fi

# Debian's own checks of the package: no error; the warnings are shown.
timeout 300 apt-get install -y -q --no-install-recommends lintian >/tmp/lintian-install.log 2>&1 ||
  { tail -20 /tmp/lintian-install.log; fail "lintian could not be installed"; }
out=$(lintian --tag-display-limit 0 /tmp/lumicarve.deb 2>&1) || true
echo "lintian: ${out:-no tags}"
if grep -q '^E: ' <<<"$out"; then fail "lintian reports errors in the package"; fi

# Uninstall: every file of the package goes, the lineop's station stays.
timeout 120 apt-get purge -y -q lumicarve >/tmp/purge.log 2>&1 || { cat /tmp/purge.log; fail "the package does not uninstall"; }
if dpkg-query -W -f='${Status}' lumicarve 2>/dev/null | grep -q installed; then fail "lumicarve is still installed"; fi
while read -r f; do
  [ -d "$f" ] || [ ! -e "$f" ] || fail "$f is left after removal"
done </tmp/files
[ -f "$station/serial number.txt" ] || fail "removing the package touched the station"
echo "the package installs, runs and uninstalls cleanly"
CHECKS
mv "$work/station" "$root/tmp/station"

cp /etc/resolv.conf "$root/etc/resolv.conf"
unshare --mount --propagation private bash -euo pipefail -c '
  root=$1; cache=$2
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount --rbind /sys "$root/sys"
  mount -o remount,bind,ro "$root/sys"
  mount --bind "$cache/apt-archives" "$root/var/cache/apt/archives"
  exec chroot "$root" /bin/bash /tmp/checks.sh
' install-test "$root" "$cache"
