#!/usr/bin/env bash
# Makes ready what the guest tests boot, and prints the directory that holds it:
#   vmlinuz                      the current Debian kernel, unpacked from its package
#   vmlinux                      the same, decompressed (when that works)
#   modules/lib/modules/KVER/    the USB, video and 9p modules the guest loads, with their
#                                dependencies and raw_gadget.ko (built here: Debian does not ship it)
#   udev/                        the udev package, unpacked (the guest runs its systemd-udevd)
# It installs the host tools it needs (qemu-system-x86, busybox-static, ...) with apt-get,
# through sudo when not root. Everything fetched or built is kept in a cache that outlives
# the build tree: $XDG_CACHE_HOME/lumicarve, or /var/cache/lumicarve as root, else
# ~/.cache/lumicarve. The kernel's part is keyed by its ABI name and package version, so
# that image, headers and source always come from one kernel.
# Exit 77 (skipped) when this machine cannot get them; the reason is on standard error.
set -euo pipefail

skip() {
  echo "SKIP: $*" >&2
  exit 77
}
note() { echo "prepare-kernel: $*" >&2; }

if [ -n "${XDG_CACHE_HOME:-}" ]; then
  cache=$XDG_CACHE_HOME/lumicarve
elif [ "$(id -u)" -eq 0 ]; then
  cache=/var/cache/lumicarve
else
  cache=${HOME:-/tmp}/.cache/lumicarve
fi
mkdir -p "$cache" || skip "the cache directory $cache cannot be made"
command -v apt-get >/dev/null || skip "apt-get is not available: the guest tests need Debian's packages"

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then sudo=(sudo -n); else sudo=(false); fi
fi
export DEBIAN_FRONTEND=noninteractive
updated=0
apt_update() {
  [ $updated -eq 1 ] && return 0
  updated=1
  "${sudo[@]}" apt-get update -qq >&2 || note "apt-get update failed"
}
# Installs the packages that are missing; false when they cannot be installed.
install_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  [ "${sudo[*]}" = false ] && { note "cannot install ${missing[*]}: not root and no sudo"; return 1; }
  note "installing ${missing[*]}"
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2 ||
    { apt_update && "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2; }
}
# Fetches a package file into the current directory (no root needed).
download() {
  apt-get download -qq "$@" >&2 2>/dev/null || { apt_update && apt-get download -qq "$@" >&2; }
}

exec 9>"$cache/lock"
flock 9

install_packages qemu-system-x86 busybox-static cpio kmod xz-utils ||
  skip "qemu-system-x86, busybox-static, cpio, kmod and xz-utils are needed and cannot be installed"

# The kernel of the moment: linux-image-amd64 names it; the source package of the same
# version builds raw_gadget.ko.
kernel_package() { apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/{print $2; exit}'; }
kpkg=$(kernel_package)
[ -n "$kpkg" ] || { apt_update; kpkg=$(kernel_package); }
[ -n "$kpkg" ] || skip "apt-cache does not know linux-image-amd64"
kver=${kpkg#linux-image-}
kversion=$(apt-cache show "$kpkg" | awk '/^Version:/{print $2; exit}')
srcpkg=linux-source-$(echo "$kver" | cut -d. -f1,2)
dir=$cache/kernel-$kver-$kversion
# The kernel decompressed as well: QEMU starts its ELF image at the PVH entry, which under
# TCG saves the seconds of decompression and real-mode set-up. Without it, vmlinuz boots.
unpack_kernel() {
  local offset
  [ -f "$1/vmlinux" ] && return 0
  offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$1/vmlinuz" | head -1 | cut -d: -f1)
  [ -n "$offset" ] || return 0
  tail -c +$((offset + 1)) "$1/vmlinuz" | xz -dcq >"$1/vmlinux.tmp" 2>/dev/null || true
  if [ "$(head -c 4 "$1/vmlinux.tmp" | od -An -tx1 | tr -d ' ')" = 7f454c46 ]; then
    mv "$1/vmlinux.tmp" "$1/vmlinux"
  else
    rm -f "$1/vmlinux.tmp"
  fi
}

if [ -f "$dir/ready" ]; then
  unpack_kernel "$dir"
  echo "$dir"
  exit 0
fi

note "preparing kernel $kver ($kversion) in $dir"
rm -rf "$dir" "$dir.tmp"
mkdir -p "$dir.tmp/debs"
tmp=$dir.tmp
(
  cd "$tmp/debs"
  download "$kpkg=$kversion" "$srcpkg=$kversion"
) || skip "the packages of kernel $kver ($kversion) cannot be fetched"
install_packages "linux-headers-$kver" gcc make libc6-dev ||
  skip "linux-headers-$kver (of the same version as the kernel) cannot be installed"
headers_version=$(dpkg-query -W -f='${Version}' "linux-headers-$kver")
[ "$headers_version" = "$kversion" ] ||
  skip "linux-headers-$kver is $headers_version, the kernel is $kversion"

mkdir "$tmp/root"
dpkg-deb -x "$tmp"/debs/linux-image-*.deb "$tmp/root"
cp "$tmp/root/boot/vmlinuz-$kver" "$tmp/vmlinuz"
unpack_kernel "$tmp"

# raw_gadget.c alone from the source tarball.
mkdir "$tmp/src" "$tmp/rawgadget"
dpkg-deb --fsys-tarfile "$tmp"/debs/linux-source-*.deb | tar -x -C "$tmp/src" --wildcards '*.tar.xz'
tarball=$(find "$tmp/src" -name 'linux-source-*.tar.xz' | head -1)
[ -n "$tarball" ] || skip "$srcpkg holds no source tarball"
tar -xJf "$tarball" -C "$tmp/src" --wildcards '*/drivers/usb/gadget/legacy/raw_gadget.c'
cp "$tmp"/src/*/drivers/usb/gadget/legacy/raw_gadget.c "$tmp/rawgadget/"
echo 'obj-m := raw_gadget.o' >"$tmp/rawgadget/Kbuild"
make -s -C "/usr/src/linux-headers-$kver" M="$tmp/rawgadget" modules >&2 ||
  skip "raw_gadget.ko does not build against linux-headers-$kver"

# The modules the guest loads and what they need, in a tree of their own.
mods=$tmp/modules/lib/modules/$kver
mkdir -p "$mods/extra"
depmod -b "$tmp/root" "$kver"
for m in dummy_hcd uvcvideo libcomposite 9p 9pnet_virtio virtio_pci; do
  modprobe -d "$tmp/root" -S "$kver" --show-depends "$m" | awk '$1 == "insmod" {print $2}'
done | sort -u | while read -r file; do
  rel=${file#"$tmp/root/lib/modules/$kver/"}
  mkdir -p "$mods/$(dirname "$rel")"
  cp "$file" "$mods/$rel"
done
strip --strip-debug -o "$mods/extra/raw_gadget.ko" "$tmp/rawgadget/raw_gadget.ko"
cp "$tmp/root/lib/modules/$kver"/modules.{order,builtin,builtin.modinfo} "$mods/"
depmod -b "$tmp/modules" "$kver"

# udev, unpacked: the guest runs its daemon from here on the host's libraries.
(
  cd "$tmp/debs"
  download udev
) || skip "the udev package cannot be fetched"
mkdir "$tmp/udev"
dpkg-deb -x "$tmp"/debs/udev_*.deb "$tmp/udev"

rm -rf "$tmp/debs" "$tmp/root" "$tmp/src" "$tmp/rawgadget"
echo "$kver" >"$tmp/kver"
touch "$tmp/ready"
mv "$tmp" "$dir"
# Kernels of earlier point releases are of no more use.
find "$cache" -maxdepth 1 -name 'kernel-*' ! -name "kernel-$kver-$kversion" -exec rm -rf {} + 2>/dev/null || true
note "ready: $dir"
echo "$dir"
